// The unit that owns the test programs' precompiled headers (the test
// framework, the standard library and, in the Qt variant, Qt's widgets); the
// test programs reuse them instead of parsing those headers in every unit.
int main() {
  return 0;
}
