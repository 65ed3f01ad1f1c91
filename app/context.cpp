// app/context.cpp — placeholder until this unit is written.
