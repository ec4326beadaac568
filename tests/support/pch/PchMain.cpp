// Carries the precompiled GoogleTest and GoogleMock headers that every test program reuses; the
// program itself is never run.
int main() { return 0; }
