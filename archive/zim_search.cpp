// archive/zim_search.cpp — placeholder until this unit is written.
