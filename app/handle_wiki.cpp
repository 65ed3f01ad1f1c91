// app/handle_wiki.cpp — placeholder until this unit is written.
