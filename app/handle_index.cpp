// app/handle_index.cpp — placeholder until this unit is written.
