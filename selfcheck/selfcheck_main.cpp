// selfcheck/selfcheck_main.cpp — placeholder until this unit is written.
int main() { return 0; }
