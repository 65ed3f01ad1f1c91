// archive/zim_content.cpp — placeholder until this unit is written.
