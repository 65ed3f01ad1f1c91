// web/wk_cgi.cpp — placeholder until this unit is written.
