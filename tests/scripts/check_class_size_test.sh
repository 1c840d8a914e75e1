#!/usr/bin/env bash
# The class-size check itself: a class of 60 public members passes and one of
# 61 fails, however its members are written; what is no public member (private
# sections, constructors, destructors, deleted members, nested types, aliases,
# friends) is not counted; a public base's members are, an override once; a
# part that only passes calls on to the object holding it fails; a listed
# class that is no longer over the limit fails, and so does a listed name that
# no class has.
set -euo pipefail
check=$1
python=${2:-python3}  # the interpreter (the build passes its own)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/engine/big" "$tmp/tests/engine/big" "$tmp/scripts"
: > "$tmp/scripts/class_size_exceptions.txt"

# n member functions f0..f(n-1), one to a line.
functions() { for ((i = 0; i < $1; i++)); do echo "  void f$i(int);"; done; }

write() {  # file, then the class text
  printf '%s\n' "$2" > "$tmp/engine/big/$1"
}
passes() {  # what it shows
  "$python" "$check" "$tmp" > "$tmp/out" || { echo "refused: $1"; cat "$tmp/out"; exit 1; }
}
fails() {  # what it shows, what the report names
  if "$python" "$check" "$tmp" > "$tmp/out"; then echo "not caught: $1"; cat "$tmp/out"; exit 1; fi
  grep -qF "$2" "$tmp/out" || { echo "wrong report for $1"; cat "$tmp/out"; exit 1; }
}

# What does not count beside 60 functions; what does count as the 61st.
not_counted=(
  'private: void g(); int h;'
  'Big(); explicit Big(int); ~Big(); Big(const Big&) = delete; Big& operator=(const Big&) = delete;'
  'struct Part { int a, b; }; enum class Mode { kA, kB }; using Size = int; typedef int Count;'
  'friend class Other; static_assert(sizeof(int) == 4); Q_OBJECT'
  'protected: int p; public:'
  'Big(int a, int b) : a_(a), b_{b} {}'
)
counted=(
  'int one;'
  'void f0(double);'
  'int Get() const { return 1; }'
  'static constexpr int kLimit = 3;'
  'std::function<void(int)> onDone;'
  'bool operator==(const Big&) const;'
  'public slots: void h();'
)
big_with() {  # a class of 60 public functions and one more declaration
  write big.h "namespace qx {
class Big {
 public:
$(functions 60)
  $1
};
}  // namespace qx"
}
for extra in "${not_counted[@]}"; do
  big_with "$extra"
  passes "60 functions and: $extra"
done
for extra in "${counted[@]}"; do
  big_with "$extra"
  fails "60 functions and: $extra" 'class qx::Big has 61 public members'
done
# Two data members in one declaration are two; a struct is public by default;
# a class in a source file counts as well as one in a header.
rm "$tmp/engine/big/big.h"
write big.cpp "struct Record { $(for ((i = 0; i < 30; i++)); do printf 'int a%d, b%d; ' $i $i; done)
int last; };"
fails "a struct of 61 fields in a source" 'engine/big/big.cpp: class Record has 61 public members'

# Bases: a public base's members count, recursively, an override only once;
# a private base's do not, nor a base outside the tree.
rm "$tmp/engine/big/big.cpp"
write base.h "namespace qx {
class Root { public: $(functions 30) };
class Middle : public Root { public: void m0(); void m1(); virtual void Draw(int) = 0; };
}"
write big.h "namespace qx {
class Big : public Middle, public QWidget {
 public:
$(for ((i = 0; i < 27; i++)); do echo "  void g$i();"; done)
  void Draw(int) override;
};
}"
passes "30 + 3 in the bases, 28 of its own, one of them an override"
echo 'namespace qx { class Big2 : public Big { public: int extra; }; }' > "$tmp/engine/big/big2.h"
fails "one more in a class derived from it" 'class qx::Big2 has 61 public members'
sed -i 's/class Big2 : public Big/class Big2 : private Big/' "$tmp/engine/big/big2.h"
passes "a private base"
rm "$tmp/engine/big/big2.h"

# A part's forwarders to the object that holds it fail whatever the counts:
# calls passed on with their parameters, in the class or outside it, through
# a reference or a pointer, a static call, and reads and sets of the owner's
# members. An override, a call to an object that does not hold the caller, a
# call to a part the caller holds, and a body that does more pass.
rm -f "$tmp/engine/big/"*
front() {  # the part's members, then what else the file holds
  write front.h "namespace qx {
class Owner;
class Part {
 public:
  explicit Part(Owner& owner) : owner_(owner), back_(&owner) {}
$1
 private:
  Owner& owner_;
  Owner* back_;
};
class Owner {
 public:
  Part& Parts() { return part_; }
  int Get(int a, int b) const { return a + b; }
  void Set(int v) { limit_ = v; }
  static void Copy(int a);
  int count_ = 0;
  int limit_ = 0;
  std::atomic<int> busy_{0};

 private:
  Part part_{*this};
};
$2
}  // namespace qx"
}
planted=(
  'int Get(int a, int b) const { return owner_.Get(a, b); }|qx::Part::Get only passes on to owner_.Get() of qx::Owner'
  'void Set(int v) { back_->Set(v); }|qx::Part::Set only passes on to back_.Set() of qx::Owner'
  'static void Copy(int a) { Owner::Copy(a); }|qx::Part::Copy only passes on to Owner::Copy() of qx::Owner'
  'int Count() const { return owner_.count_; }|qx::Part::Count only passes on to owner_.count_ of qx::Owner'
  'bool Busy() const { return owner_.busy_.load(std::memory_order_acquire) != 0; }|qx::Part::Busy only passes on'
  'void SetLimit(int limit) { owner_.limit_ = limit; }|qx::Part::SetLimit only passes on to owner_.limit_'
  'void Both(int c, int l) {
    owner_.count_ = c;
    owner_.limit_ = l;
  }|qx::Part::Both only passes on to owner_.count_, limit_'
)
for case in "${planted[@]}"; do
  front "${case%%|*}" ''
  fails "a planted front: ${case%%|*}" "${case#*|}"
done
front '  int Get(int a, int b) const;' 'inline int Part::Get(int a, int b) const {
  return owner_.Get(a, b);
}'
fails "a front defined outside its class" 'qx::Part::Get only passes on to owner_.Get() of qx::Owner'
not_fronts=(
  'int Get(int a, int b) const { return owner_.Get(a, b) + 1; }'
  'int Get(int a) const { return owner_.Get(a, 0); }'
  'int Sum(int a, int b) const { return owner_.Get(b, a); }'
  'void Set(int v) { if (v) owner_.Set(v); }'
  'int Limit() const { return limit_; }
 private:
  int limit_ = 0;
 public:'
)
for extra in "${not_fronts[@]}"; do
  front "$extra" ''
  passes "not a forwarder: $extra"
done
write front.h "namespace qx {
struct Event { bool Wait(int ms); };
class Sink { public: virtual int Write(int n) = 0; };
class Owner;
class Adapter : public Sink {
 public:
  int Write(int n) override { return owner_.Write(n); }
  bool Wait(int ms) { return event_->Wait(ms); }
 private:
  Owner& owner_;
  Event* event_;
};
class Input { public: int Width() const; };
class Owner {
 public:
  int Write(int n);
  int Width() const { return input_.Width(); }
 private:
  Adapter adapter_;
  Input input_;
};
}  // namespace qx"
passes "an override, a call to an event, a call to a part held"
rm -f "$tmp/engine/big/"*

# The list of exceptions only shrinks.
write big.h "namespace qx { class Big { public: $(functions 61) }; }"
fails "an unlisted class over the limit" 'class qx::Big has 61 public members, more than 60'
echo 'qx::Big  unsplit: planted' > "$tmp/scripts/class_size_exceptions.txt"
passes "a listed class over the limit"
write big.h "namespace qx { class Big { public: $(functions 60) }; }"
fails "a listed class no longer over" 'qx::Big has 60 public members now, no more than 60: take it off the list'
echo 'qx::Gone  unsplit: planted' > "$tmp/scripts/class_size_exceptions.txt"
fails "a listed class that no longer exists" 'qx::Gone is listed but no class has that name'
# Test folders are not the suite's classes.
: > "$tmp/scripts/class_size_exceptions.txt"
printf 'namespace qx { class Fixture { public: %s }; }\n' "$(functions 70)" > "$tmp/tests/engine/big/fixture.h"
passes "a test's class"
echo "class size check ok"
