// web/wiki_skin.cpp — placeholder until this unit is written.
