// archive/zim_cluster.cpp — placeholder until this unit is written.
