// A C++ program that returns at once: the start-up cost of any process.
int main() { return 0; }
