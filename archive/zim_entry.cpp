// archive/zim_entry.cpp — placeholder until this unit is written.
