/* The baseline for process start: a C program that does nothing. */
int main(void) { return 0; }
