// Object references and the class registry, members called by name with the run time's
// conversions, declared library routines, and checked integer arithmetic.
#include <gtest/gtest.h>

#include <cstring>

#include "forms/com.h"
#include "forms/controls.h"
#include "forms/declare.h"
#include "forms/variant.h"

namespace {

using forms::ComPtr;
using forms::HRESULT;

// Runs f and returns the number of the RuntimeError it raises, checking it against the expected
// number; if f returns normally it records a test failure and returns 0, while any other exception
// type passes straight through.
int expectError(int number, const std::function<void()>& f) {
  try {
    f();
  } catch (const forms::RuntimeError& e) {
    EXPECT_EQ(number, e.number()) << e.what();
    return e.number();
  }
  ADD_FAILURE() << "no run-time error raised, expected " << number;
  return 0;
}

class IThing : public forms::IUnknown {
 public:
  static constexpr forms::Guid iid = forms::Guid::parse("11111111-2222-3333-4444-555555555555");
  virtual int value() = 0;
};
class IOther : public forms::IUnknown {
 public:
  static constexpr forms::Guid iid = forms::Guid::parse("11111111-2222-3333-4444-666666666666");
};
constexpr forms::Guid kThingClass = forms::Guid::parse("AAAAAAAA-2222-3333-4444-555555555555");

// Counts Thing objects alive now, so a test can prove that dropping the last reference deleted the
// object and that a failed query left no stray reference.
int liveThings = 0;

class Thing final : public IThing {
 public:
  Thing() { ++liveThings; }
  ~Thing() { --liveThings; }
  // Only the IThing and IUnknown ids succeed: each success adds a reference the caller must
  // release, and any other id nulls out and returns E_NOINTERFACE.
  HRESULT QueryInterface(const forms::Guid& iid, void** out) override {
    if (iid == IThing::iid || iid == forms::IUnknown::iid) {
      AddRef();
      *out = static_cast<IThing*>(this);
      return forms::S_OK;
    }
    *out = nullptr;
    return forms::E_NOINTERFACE;
  }
  std::uint32_t AddRef() override { return refs_.addRef(); }
  // Returns the count from the local n, so nothing of the object is read after the delete at zero.
  std::uint32_t Release() override {
    auto n = refs_.release();
    if (n == 0) delete this;
    return n;
  }
  int value() override { return 7; }

 private:
  forms::RefCount refs_;
};

struct Registered : ::testing::Test {
  // The factory queries a new Thing for the requested interface and then releases its own
  // reference, so what the caller gets back is the only thing keeping it alive; the tests expect
  // exactly one live Thing after CreateObject.
  Registered() {
    forms::ClassRegistry::instance().registerClass(kThingClass, [](const forms::Guid& iid, void** out) {
      auto* t = new Thing;
      HRESULT hr = t->QueryInterface(iid, out);
      t->Release();
      return hr;
    });
  }
  // The registry is process-wide, so each test removes the class again; otherwise the failing
  // factory registered in FailingCreationAndQueriesRaise would stay in place for later tests.
  ~Registered() override { forms::ClassRegistry::instance().unregisterClass(kThingClass); }
};

TEST_F(Registered, ObjectsAreCreatedByClassIdAndGoWithTheirLastReference) {
  {
    auto thing = forms::CreateObject<IThing>(kThingClass);
    EXPECT_EQ(7, thing->value());
    auto again = forms::QueryInterface<IThing>(thing);
    EXPECT_EQ(1, liveThings);
    thing = nullptr;
    EXPECT_EQ(1, liveThings);  // `again` still holds it
    again = nullptr;
    EXPECT_EQ(0, liveThings);
  }
  EXPECT_EQ(0, liveThings);
}

TEST_F(Registered, FailingCreationAndQueriesRaise) {
  expectError(forms::err::CannotCreateObject, [] {
    forms::CreateObject<IThing>(forms::Guid::parse("00000000-0000-0000-0000-000000000001"));
  });
  // Registering the same class id again replaces the factory, so this creation fails with the
  // factory's E_OUTOFMEMORY.
  forms::ClassRegistry::instance().registerClass(
      kThingClass, [](const forms::Guid&, void**) { return forms::E_OUTOFMEMORY; });
  expectError(forms::err::CannotCreateObject, [] { forms::CreateObject<IThing>(kThingClass); });
  ComPtr<IThing> empty;
  // An empty pointer raises ObjectNotSet before any query is made, not TypeMismatch.
  expectError(forms::err::ObjectNotSet, [&] { forms::QueryInterface<IOther>(empty); });
  EXPECT_EQ(0, liveThings);
}

TEST_F(Registered, MissingInterfaceRaisesTypeMismatchAndLeaksNothing) {
  auto thing = forms::CreateObject<IThing>(kThingClass);
  expectError(forms::err::TypeMismatch, [&] { forms::QueryInterface<IOther>(thing); });
  thing = nullptr;
  EXPECT_EQ(0, liveThings);
}

// A result fails only when negative as a signed 32-bit value: S_FALSE and the warning 0x00040237
// pass, and E_FAIL throws.
TEST(Check, OnlyNegativeResultsAreFailures) {
  EXPECT_NO_THROW(forms::check(forms::S_OK));
  EXPECT_NO_THROW(forms::check(forms::S_FALSE));
  EXPECT_NO_THROW(forms::check(0x00040237));  // a warning
  EXPECT_THROW(forms::check(forms::E_FAIL), forms::RuntimeError);
}

// Halves go to the even neighbour: 2.5 becomes 2, 3.5 becomes 4, and -2.5 becomes -2; 3e9 is
// beyond Long's range and raises 6, the text "x" raises 13, surrounding spaces are ignored, and an
// empty variant gives 0.
TEST(Conversions, ToLongRoundsHalfToEvenAndChecksRange) {
  struct Case {
    forms::Variant in;
    forms::Long out;
    int error;
  };
  const Case cases[] = {
      {forms::Single(174.0f), 174, 0}, {forms::Single(2.5f), 2, 0},   {forms::Double(3.5), 4, 0},
      {forms::Double(-2.5), -2, 0},    {forms::Integer(-7), -7, 0},   {forms::String(u" 12 "), 12, 0},
      {forms::Double(3e9), 0, 6},      {forms::String(u"x"), 0, 13},  {std::monostate{}, 0, 0},
  };
  // An error of 0 marks a case that must convert without raising.
  for (const auto& c : cases) {
    if (c.error) expectError(c.error, [&] { forms::toLong(c.in); });
    else EXPECT_EQ(c.out, forms::toLong(c.in));
  }
}

TEST(Conversions, CheckedIntegerArithmeticRaisesOverflow) {
  EXPECT_EQ(36, forms::addInteger(35, 1));
  // 32767 is the largest Integer, so adding 1 overflows; the Long cases sit at the signed 32-bit
  // limits.
  expectError(forms::err::Overflow, [] { forms::addInteger(32767, 1); });
  expectError(forms::err::Overflow, [] { forms::subLong(INT32_MIN, 1); });
  expectError(forms::err::Overflow, [] { forms::addLong(INT32_MAX, 1); });
}

TEST(LateBinding, MembersByNameOnAGenericObject) {
  forms::Form f("f", 100, 100);
  forms::Image image(f, "image");
  // The fractional Left of 174.4 reads back as 174 through toLong, and the name "top" finds Top
  // regardless of case.
  image.Move(174.4f, 189.0f, 43, 14);
  forms::Object o(image);
  EXPECT_EQ(174, forms::toLong(o.get(u"Left")));
  EXPECT_EQ(189, forms::toLong(o.get(u"top")));
  const forms::Variant args[] = {forms::Long(173), forms::Long(188)};
  // Given two arguments, Move changes only the position, and the size stays as it was.
  o.call(u"Move", args);
  EXPECT_EQ(173.0f, static_cast<float>(image.Left));
  EXPECT_EQ(188.0f, static_cast<float>(image.Top));
  EXPECT_EQ(43.0f, static_cast<float>(image.Width));  // the size stays
  expectError(forms::err::ObjectDoesNotSupportMember, [&] { o.get(u"Colour"); });
  forms::Object nothing;
  expectError(forms::err::ObjectNotSet, [&] { nothing.get(u"Left"); });
}

std::string lastText;
// Returns flags + 1, so a result of 5 for flags 4 shows the registered routine really ran.
forms::Long record(const char* text, forms::Long flags) {
  lastText = text;
  return flags + 1;
}

TEST(DeclaredRoutines, LookedUpAtTheFirstCallWithAnAnsiCopyOfTheText) {
  forms::DeclaredRoutine<forms::Long(const char*, forms::Long)> routine{"test.dll", "Record"};
  forms::String text = u"C:\\Vänster\\blip.wav";
  // Not registered yet: the call fails, first for the library, then for the entry.
  expectError(forms::err::DllLoadFailed, [&] { routine(text, 0); });
  forms::LibraryRegistry::instance().registerRoutine("TEST.DLL", "other", reinterpret_cast<void*>(&record));
  expectError(forms::err::EntryPointNotFound, [&] { routine(text, 0); });
  // Library and entry names match regardless of case, so "test.dll"/"record" serves the declared
  // "test.dll"/"Record", and "TEST.DLL" counts as the same library.
  forms::LibraryRegistry::instance().registerRoutine("test.dll", "record", reinterpret_cast<void*>(&record));
  EXPECT_EQ(5, routine(text, 4));
  // The routine receives a byte copy in which ä arrives as C3 A4, while the caller's String is
  // left unchanged.
  EXPECT_EQ("C:\\V\xC3\xA4nster\\blip.wav", lastText);
  EXPECT_EQ(u"C:\\Vänster\\blip.wav", text);
  forms::LibraryRegistry::instance().unregisterRoutine("test.dll", "record");
  forms::LibraryRegistry::instance().unregisterRoutine("test.dll", "other");
}

}  // namespace
