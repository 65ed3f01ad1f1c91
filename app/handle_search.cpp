// app/handle_search.cpp — placeholder until this unit is written.
