// notes/markdown.cpp — placeholder until this unit is written.
