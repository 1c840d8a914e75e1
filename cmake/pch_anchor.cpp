// The unit that owns the libraries' precompiled headers (the standard library
// and, in the Qt variant, Qt's widgets); the libraries reuse them instead of
// parsing those headers in every unit.
namespace qx_pch_anchor {
int Anchor() {
  return 0;
}
}  // namespace qx_pch_anchor
