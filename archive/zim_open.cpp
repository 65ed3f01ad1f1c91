// archive/zim_open.cpp — placeholder until this unit is written.
