// tools/zim_writer.cpp — placeholder until this unit is written.
