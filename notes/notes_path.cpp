// notes/notes_path.cpp — placeholder until this unit is written.
