// notes/notes_library.cpp — placeholder until this unit is written.
