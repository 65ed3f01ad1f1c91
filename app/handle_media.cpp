// app/handle_media.cpp — placeholder until this unit is written.
