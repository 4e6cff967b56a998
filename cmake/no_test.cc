// Stands for a test program in a build without the tests; never built.
int main() { return 0; }
