// The Windows back end of the Bluetooth LE central: Windows Runtime device enumeration of the
// connected Bluetooth LE devices, BluetoothLEDevice and its GATT services, on the port's own
// thread in the multithreaded apartment. combase.dll's entry points are loaded at run time, so
// a system without them fails the attach instead of the start.
#include "app/board/ble_winrt.hpp"
// ble_winrt.hpp first: it brings windows.h.
#include <wrl/client.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/board/ble.hpp"
#include "app/board/board.hpp"
#include "app/texts.hpp"
#include "base/os_windows.hpp"
#include "base/text.hpp"

namespace corvane::board {
namespace ble {
namespace {

using Microsoft::WRL::ComPtr;
using namespace winrt;

// --- combase.dll ------------------------------------------------------------------------------

struct Combase {
  // Each pointer stays null until combase() has resolved it. The signatures have to match the
  // exports exactly, because resolve() casts whatever address it finds and nothing checks the
  // types.
  HRESULT(WINAPI* initialize)(RO_INIT_TYPE) = nullptr;
  void(WINAPI* uninitialize)() = nullptr;
  HRESULT(WINAPI* activation_factory)(HSTRING, REFIID, void**) = nullptr;
  HRESULT(WINAPI* create_string)(LPCWSTR, UINT32, HSTRING*) = nullptr;
  HRESULT(WINAPI* delete_string)(HSTRING) = nullptr;
  PCWSTR(WINAPI* string_buffer)(HSTRING, UINT32*) = nullptr;
};

// F is deduced from the pointer being filled, so the cast takes its target type from the Combase
// member. The step through void* turns the generic FARPROC into an unrelated function pointer type
// without a cast warning. A missing export leaves out null and returns false.
template <class F>
bool resolve(HMODULE module, const char* name, F& out) {
  FARPROC proc = GetProcAddress(module, name);
  out = reinterpret_cast<F>(reinterpret_cast<void*>(proc));
  return proc != nullptr;
}

// The entry points, loaded once; nothing when combase.dll or one of them is missing.
const Combase* combase() {
  // The lambda runs on the first call only, and the language makes that initialisation
  // thread-safe. The outcome is kept either way, so a failed load is not tried again in this
  // process.
  static const Combase* loaded = []() -> const Combase* {
    static Combase c;
    // The module handle is never freed: the function pointers in c stay valid only while the DLL
    // is loaded.
    HMODULE m = LoadLibraryW(L"combase.dll");
    if (!m) return nullptr;
    // The chain stops at the first missing name, which may leave c half filled. That does no harm,
    // because c is handed out only when every name resolved.
    bool ok = resolve(m, "RoInitialize", c.initialize) &&
              resolve(m, "RoUninitialize", c.uninitialize) &&
              resolve(m, "RoGetActivationFactory", c.activation_factory) &&
              resolve(m, "WindowsCreateString", c.create_string) &&
              resolve(m, "WindowsDeleteString", c.delete_string) &&
              resolve(m, "WindowsGetStringRawBuffer", c.string_buffer);
    return ok ? &c : nullptr;
  }();
  return loaded;
}

// For code that cannot go on without the runtime: it turns the null of combase() into an IoError,
// so callers can use the reference without a test.
const Combase& rt() {
  const Combase* c = combase();
  if (!c) throw IoError("combase.dll lacks the Windows Runtime entry points");
  return *c;
}

// FAILED tests the sign bit, so success codes other than S_OK pass too. S_FALSE (1) from an
// apartment that was already initialised is accepted, while E_FAIL (0x80004005) throws with the
// system's text for it.
void check(HRESULT hr) {
  if (FAILED(hr)) throw IoError(os::error_text(static_cast<unsigned long>(hr)));
}

// An owned HSTRING.
class HString {
 public:
  HString() = default;
  // The length is passed in UTF-16 units after widening, not in UTF-8 bytes. If creation fails the
  // constructor throws with s_ still null, so nothing is left to free.
  explicit HString(std::string_view utf8) {
    std::wstring w = os::widen(utf8);
    check(rt().create_string(w.c_str(), static_cast<UINT32>(w.size()), &s_));
  }
  // A non-null s_ means an entry point produced it, so combase.dll is loaded and rt() cannot throw
  // out of this destructor.
  ~HString() {
    if (s_) rt().delete_string(s_);
  }
  // Two copies would delete the same HSTRING twice, so the handle has exactly one owner.
  HString(const HString&) = delete;
  HString& operator=(const HString&) = delete;
  HSTRING get() const { return s_; }
  // Hands the raw slot to a call that returns a string, and the destructor then frees the result.
  // Use it on an empty HString only, since a handle already held is not deleted first.
  HSTRING* put() { return &s_; }
  std::string utf8() const {
    UINT32 n = 0;
    // The Windows Runtime represents the empty string as a null HSTRING, so null gives "" here and
    // is no error. The explicit length n also keeps embedded zero characters.
    PCWSTR p = s_ ? rt().string_buffer(s_, &n) : nullptr;
    return p ? os::narrow(std::wstring_view(p, n)) : std::string();
  }

 private:
  HSTRING s_ = nullptr;
};

// Fetches the object that carries a runtime class's static methods. The iid must be the identifier
// of T: the pointer is reinterpreted, so a mismatch would call through the wrong vtable.
template <class T>
ComPtr<T> factory(const char* runtime_class, const GUID& iid) {
  HString name(runtime_class);
  ComPtr<T> f;
  check(rt().activation_factory(name.get(), iid, reinterpret_cast<void**>(f.GetAddressOf())));
  return f;
}

// QueryInterface that throws instead of returning a code; as in factory(), iid and T have to name
// the same interface. The result owns its own reference, independent of object. Optional
// interfaces are queried by hand elsewhere, where failure is acceptable.
template <class T>
ComPtr<T> query(IUnknown* object, const GUID& iid) {
  ComPtr<T> out;
  check(object->QueryInterface(iid, reinterpret_cast<void**>(out.GetAddressOf())));
  return out;
}

// Lower-case text without braces: 32 digits and 4 hyphens make 36 characters, which fit in buf
// with the terminator. Data4 is printed byte by byte, its first two bytes forming the fourth
// group.
std::string uuid_text(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

// The inverse of uuid_text(). The text must have the exact hyphenated form, because the digits are
// taken from fixed offsets: 0, 9, 14, 19 and 24 are where the groups start.
GUID uuid_of(std::string_view text) {
  // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"
  auto hex = [&](std::size_t at, std::size_t n) {
    return std::stoull(std::string(text.substr(at, n)), nullptr, 16);
  };
  GUID g{static_cast<unsigned long>(hex(0, 8)),
         static_cast<unsigned short>(hex(9, 4)),
         static_cast<unsigned short>(hex(14, 4)),
         {}};
  for (std::size_t i = 0; i < 8; ++i) {
    // The hyphen at offset 23 splits Data4. Bytes 0 and 1 come from offsets 19 and 21, bytes 2 to
    // 7 from 24, 26 and so on up to 34.
    std::size_t at = i < 2 ? 19 + 2 * i : 24 + 2 * (i - 2);
    g.Data4[i] = static_cast<unsigned char>(hex(at, 2));
  }
  return g;
}

// --- COM objects of our own -------------------------------------------------------------------

// They derive from COM interfaces, which have no virtual destructor: Release deletes them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

constexpr HRESULT kBounds = static_cast<HRESULT>(0x8000000BL);  // E_BOUNDS

// Reference counting and QueryInterface for a handler with one interface identifier.
template <class Interface>
class Object : public Interface {
 public:
  // The count starts at 1, which is the creator's reference. A new object therefore has to be
  // adopted with owned() or Attach; a ComPtr that added its own reference would keep it alive for
  // good.
  explicit Object(const GUID& iid) : iid_(iid) {}
  virtual ~Object() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    // Answering IID_Agile tells COM that the object may be called from any thread without
    // marshalling, so handlers have to cope with calls on threads other than the port's.
    // IID_Inspectable is answered only if Interface really derives from IInspectable; event and
    // completion handlers derive from IUnknown alone.
    if (IsEqualGUID(riid, iid_) || IsEqualGUID(riid, IID_Unknown) || IsEqualGUID(riid, IID_Agile) ||
        (inspectable() && IsEqualGUID(riid, IID_Inspectable))) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The decision uses the value this decrement returned. Reading refs_ again could touch an
    // object that another thread's Release has already deleted.
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 protected:
  // Decided at compile time from the base class, so a handler cannot claim IInspectable methods
  // that its vtable does not have.
  static constexpr bool inspectable() { return std::is_base_of_v<IInspectable, Interface>; }

 private:
  GUID iid_;
  std::atomic<ULONG> refs_ = 1;
};

// IInspectable's own three, for the collections we hand to the system.
template <class Interface>
class Inspectable : public Object<Interface> {
 public:
  using Object<Interface>::Object;
  // An empty list is a valid answer here: the object offers no interface identifiers beyond what
  // QueryInterface tells.
  HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override {
    *count = 0;
    *iids = nullptr;
    return S_OK;
  }
  // A null HSTRING is the empty string, so the class simply reports no name.
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) override {
    *name = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override {
    *level = BaseTrust;
    return S_OK;
  }
};

// IIterable<String> over one string: the additional property of the enumeration.
class OneString final : public Inspectable<IStringIterable> {
 public:
  explicit OneString(std::string s) : Inspectable(IID_StringIterable), s_(std::move(s)) {}

  // The new iterator's initial reference passes to the caller. Each call yields an iterator with
  // its own copy of the string and its own position, so it may outlive this collection.
  HRESULT STDMETHODCALLTYPE First(IStringIterator** first) override {
    *first = new Iterator(s_);
    return S_OK;
  }

 private:
  // Windows Runtime iterators start on the first element, not before it. This one has a current
  // string at once, and the first MoveNext() moves past the end and reports false.
  class Iterator final : public Inspectable<IStringIterator> {
   public:
    explicit Iterator(const std::string& s) : Inspectable(IID_StringIterator), s_(s) {}
    HRESULT STDMETHODCALLTYPE get_Current(HSTRING* current) override {
      if (done_) return kBounds;
      std::wstring w = os::widen(s_);
      // A fresh HSTRING on each call, which the caller has to delete.
      return rt().create_string(w.c_str(), static_cast<UINT32>(w.size()), current);
    }
    HRESULT STDMETHODCALLTYPE get_HasCurrent(boolean* has) override {
      *has = !done_;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveNext(boolean* has) override {
      done_ = true;
      *has = false;
      return S_OK;
    }
    // Returns one string at most, whatever the capacity: with room for 5 the first call reports 1
    // and the next reports 0. A failed string creation reports 0 and leaves the position
    // unchanged.
    HRESULT STDMETHODCALLTYPE GetMany(UINT32 capacity, HSTRING* items, UINT32* actual) override {
      *actual = 0;
      if (done_ || capacity == 0) return S_OK;
      HRESULT hr = get_Current(items);
      if (SUCCEEDED(hr)) *actual = 1, done_ = true;
      return hr;
    }

   private:
    std::string s_;
    bool done_ = false;
  };

  std::string s_;
};

// Wakes the waiting thread when an async operation completes.
struct Signal {
  // The mutex guards done. The flag, not the notification, carries the news, so a completion that
  // arrives before the wait starts is not lost.
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
};

// Shares the Signal with await() instead of pointing into its stack: after a cancellation await()
// has returned, yet the system may still hold this handler and invoke it later.
class CompletionHandler final : public Object<IAsyncCompletedHandler> {
 public:
  CompletionHandler(const GUID& iid, std::shared_ptr<Signal> signal)
      : Object(iid), signal_(std::move(signal)) {}
  // The reported status is ignored on purpose: await() reads it from the operation itself, so
  // there is one place that judges the outcome.
  HRESULT STDMETHODCALLTYPE Invoke(IInspectable*, AsyncStatus) override {
    std::lock_guard guard(signal_->m);
    signal_->done = true;
    signal_->cv.notify_all();
    return S_OK;
  }

 private:
  std::shared_ptr<Signal> signal_;
};

// Adapts a callable to an event handler. The callable runs on whichever thread the system raises
// the event, so what it captures must stay valid until the last reference to the handler goes.
class Handler final : public Object<ITypedEventHandler> {
 public:
  Handler(const GUID& iid, std::function<void(IInspectable*, IInspectable*)> f)
      : Object(iid), f_(std::move(f)) {}
  HRESULT STDMETHODCALLTYPE Invoke(IInspectable* sender, IInspectable* args) override {
    // A C++ exception must not cross the COM boundary into the system's code. A throwing callback,
    // such as a failed check(), therefore loses that one event and nothing more.
    try {
      f_(sender, args);
    } catch (...) {
    }
    return S_OK;
  }

 private:
  std::function<void(IInspectable*, IInspectable*)> f_;
};

#pragma GCC diagnostic pop

// Waits for an operation until it completes or stop holds (then cancels it), and returns its
// results. The completion handler wakes the wait; the status is read again now and then too.
template <class T>
T await(IAsyncOperation<T>* op, const GUID& handler_iid, const Stop& stop) {
  if (!op) throw IoError("no operation");
  // Status, cancellation and error code belong to IAsyncInfo, a separate interface of the same
  // operation object.
  ComPtr<IAsyncInfo> info = query<IAsyncInfo>(op, IID_AsyncInfo);
  auto signal = std::make_shared<Signal>();
  ComPtr<CompletionHandler> handler;
  handler.Attach(new CompletionHandler(handler_iid, signal));
  op->put_Completed(handler.Get());
  AsyncStatus status = Started;
  for (;;) {
    // The status is read before stop is asked, so an operation that has already finished delivers
    // its result even if stop holds by then.
    check(info->get_Status(&status));
    if (status != Started) break;
    if (stop()) {
      info->Cancel();
      throw IoError("Bluetooth operation cancelled");
    }
    std::unique_lock l(signal->m);
    // The 20 ms limit bounds how long a stop request goes unnoticed, as nothing signals the
    // condition variable for it. The predicate makes the wait return at once if the handler has
    // already run.
    signal->cv.wait_for(l, std::chrono::milliseconds(20), [&] { return signal->done; });
  }
  if (status != ::Completed) {
    HRESULT error = E_FAIL;
    info->get_ErrorCode(&error);
    throw IoError(status == Canceled ? std::string("Bluetooth operation cancelled")
                                     : os::error_text(static_cast<unsigned long>(error)));
  }
  // Value-initialised, so an interface result starts as null. An operation may complete without an
  // object, which is why connect() tests the device after awaiting it.
  T result{};
  check(op->GetResults(&result));
  return result;
}

// Takes ownership of an interface pointer returned by an operation.
template <class T>
ComPtr<T> owned(T* p) {
  ComPtr<T> c;
  // Attach adds no reference, unlike constructing a ComPtr from a raw pointer. Use this for
  // pointers that already carry a reference for the caller; for borrowed ones it would release
  // once too often. Null gives an empty ComPtr.
  c.Attach(p);
  return c;
}

ComPtr<ICryptographicBufferStatics> buffers() {
  return factory<ICryptographicBufferStatics>("Windows.Security.Cryptography.CryptographicBuffer",
                                              IID_CryptographicBufferStatics);
}

// The system allocates the array with the COM task allocator, so the bytes are copied into a
// vector and the array goes back through CoTaskMemFree. An empty buffer gives an empty vector.
std::vector<std::uint8_t> bytes_of(ICryptographicBufferStatics* statics, IBuffer* buffer) {
  UINT32 n = 0;
  BYTE* data = nullptr;
  check(statics->CopyToByteArray(buffer, &n, &data));
  std::vector<std::uint8_t> out(data, data + n);
  CoTaskMemFree(data);
  return out;
}

ComPtr<IBuffer> buffer_of(ICryptographicBufferStatics* statics,
                          std::span<const std::uint8_t> value) {
  // CreateFromByteArray takes a pointer to non-const bytes, so a writable copy is passed rather
  // than casting the const away.
  std::vector<BYTE> copy(value.begin(), value.end());
  ComPtr<IBuffer> b;
  check(statics->CreateFromByteArray(static_cast<UINT32>(copy.size()), copy.data(),
                                     b.GetAddressOf()));
  return b;
}

// Copies a view into owning pointers. The result no longer needs the view, so callers may pass the
// pointer of a temporary in a range-for. A failing GetAt throws, and the elements gathered so far
// are released.
template <class T>
std::vector<ComPtr<T>> items(IVectorView<T*>* view) {
  std::vector<ComPtr<T>> out;
  UINT32 n = 0;
  check(view->get_Size(&n));
  for (UINT32 i = 0; i < n; ++i) {
    T* item = nullptr;
    check(view->GetAt(i, &item));
    out.push_back(owned(item));
  }
  return out;
}

// The same class is activated for two static interfaces: one opens a device by identifier, the
// other builds the selector for connected devices.
constexpr char kLeDevice[] = "Windows.Devices.Bluetooth.BluetoothLEDevice";
// Used twice and has to be the same both times: connected_devices() requests the property by this
// name and entry() looks it up by it.
constexpr char kAddressProperty[] = "System.Devices.Aep.DeviceAddress";

// --- The client -------------------------------------------------------------------------------

class WindowsClient final : public Client {
 public:
  // Only stores its arguments; no system object exists before connect(). That call has to come
  // first, as notifications and writes use the buffers_ and characteristics_ it fills.
  WindowsClient(Target target, ClientSettings settings)
      : target_(std::move(target)), settings_(std::move(settings)) {}
  // Covers a client dropped without disconnect() and one whose connect() threw halfway, as
  // release() copes with any partial state.
  ~WindowsClient() override { release(); }

  void connect(const Stop& stop) override {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(settings_.connect_timeout));
    // One deadline covers every wait in this call, including those in discover(). With a timeout
    // of 10 seconds, an open that takes 4 leaves 6 for all of the discovery. Running out ends in
    // the same cancellation error as a stop request.
    Stop bounded = [&] { return stop() || std::chrono::steady_clock::now() >= deadline; };
    buffers_ = buffers();
    auto statics = factory<IBluetoothLEDeviceStatics>(kLeDevice, IID_BluetoothLEDeviceStatics);
    HString id(target_.entry.id);
    IAsyncOperation<IBluetoothLEDevice*>* op = nullptr;
    check(statics->FromIdAsync(id.get(), &op));
    device_ = owned(await(owned(op).Get(), IID_BluetoothLEDeviceCompleted, bounded));
    if (!device_) throw IoError("the device is gone");

    std::function<void()> lost = settings_.lost;
    // The handler captures a copy of the callback and not the client, so an event already under
    // way during release() does not touch a destroyed object. Only a change to Disconnected calls
    // lost; a status that cannot be read is ignored.
    auto status_handler = owned<ITypedEventHandler>(
        new Handler(IID_ConnectionStatusHandler, [lost](IInspectable* sender, IInspectable*) {
          ComPtr<IBluetoothLEDevice> d;
          BluetoothConnectionStatus s = Connected;
          if (sender &&
              SUCCEEDED(sender->QueryInterface(IID_BluetoothLEDeviceSelf,
                                               reinterpret_cast<void**>(d.GetAddressOf()))) &&
              SUCCEEDED(d->get_ConnectionStatus(&s)) && s == Disconnected && lost)
            lost();
        }));
    check(device_->add_ConnectionStatusChanged(status_handler.Get(), &status_token_));
    // Set only after the registration succeeded, since the token's value alone does not tell
    // release() whether there is something to remove.
    status_registered_ = true;

    // Only the vendor service, read from the device rather than the system's cache.
    auto device3 = query<IBluetoothLEDevice3>(device_.Get(), IID_BluetoothLEDevice3);
    IAsyncOperation<IGattDeviceServicesResult*>* sop = nullptr;
    check(device3->GetGattServicesForUuidWithCacheModeAsync(uuid_of(settings_.service), Uncached,
                                                            &sop));
    auto result = owned(await(owned(sop).Get(), IID_GattDeviceServicesResultCompleted, bounded));
    GattCommunicationStatus status = GattSuccess;
    check(result->get_Status(&status));
    // The operation can complete normally and still report that the device was not reachable, so
    // this status is checked apart from the HRESULTs.
    if (status != GattSuccess) throw IoError("GATT service discovery failed");
    IVectorView<IGattDeviceService*>* view = nullptr;
    check(result->get_Services(&view));
    // With an empty view nothing is discovered and connect() returns normally, so a device that
    // lacks the service shows up as an empty services().
    for (ComPtr<IGattDeviceService>& s : items(owned(view).Get())) discover(s, bounded);
  }

  bool is_connected() override {
    BluetoothConnectionStatus s = Disconnected;
    // Asks the system each time rather than keeping a flag. No device or a failed query counts as
    // not connected.
    return device_ && SUCCEEDED(device_->get_ConnectionStatus(&s)) && s == Connected;
  }

  std::string name() override {
    HString n;
    if (device_) check(device_->get_Name(n.put()));
    return n.utf8();
  }

  // The address sits in the low 48 bits, most significant byte first: 0x0000AABBCCDDEEFF becomes
  // "AA:BB:CC:DD:EE:FF", 17 characters plus the terminator in buf. Without a device the text is
  // all zeros.
  std::string address() override {
    UINT64 a = 0;
    if (device_) check(device_->get_BluetoothAddress(&a));
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X",
                  static_cast<unsigned>((a >> 40) & 0xFF), static_cast<unsigned>((a >> 32) & 0xFF),
                  static_cast<unsigned>((a >> 24) & 0xFF), static_cast<unsigned>((a >> 16) & 0xFF),
                  static_cast<unsigned>((a >> 8) & 0xFF), static_cast<unsigned>(a & 0xFF));
    return buf;
  }

  std::vector<Service> services() override { return services_; }

  // Two steps in a fixed order: the local handler is added first, then the device is told to send.
  // The other way round, a value sent right after the write could arrive with nobody listening.
  void start_notify(const Characteristic& c, Notify notify, const Stop& stop) override {
    IGattCharacteristic* g = find(c);
    Characteristic source = c;
    ComPtr<ICryptographicBufferStatics> statics = buffers_;
    auto handler = owned<ITypedEventHandler>(new Handler(
        IID_ValueChangedHandler, [source, notify, statics](IInspectable*, IInspectable* args) {
          if (!args || !notify) return;
          auto event = query<IGattValueChangedEventArgs>(args, IID_GattValueChangedEventArgs);
          IBuffer* value = nullptr;
          check(event->get_CharacteristicValue(&value));
          notify(source, bytes_of(statics.Get(), owned(value).Get()));
        }));
    EventRegistrationToken token{};
    check(g->add_ValueChanged(handler.Get(), &token));
    // Recorded before the device's answer is known, so release() removes the handler even if the
    // write below fails. The ComPtr takes its own reference to the borrowed g.
    notifying_.emplace_back(ComPtr<IGattCharacteristic>(g), token);
    IAsyncOperation<GattCommunicationStatus>* op = nullptr;
    // This write sets the notification bit in the characteristic's configuration descriptor on the
    // device; without it the device sends no values.
    check(g->WriteClientCharacteristicConfigurationDescriptorAsync(GattCccdNotify, &op));
    if (await(owned(op).Get(), IID_GattCommunicationStatusCompleted, stop) != GattSuccess)
      throw IoError("notifications were refused");
  }

  // Returns only after the device has acknowledged the write, because the option asks for a
  // response. The value is copied into a system buffer first.
  void write(const Characteristic& c, std::span<const std::uint8_t> value,
             const Stop& stop) override {
    IGattCharacteristic* g = find(c);
    ComPtr<IBuffer> b = buffer_of(buffers_.Get(), value);
    IAsyncOperation<GattCommunicationStatus>* op = nullptr;
    check(g->WriteValueWithOptionAsync(b.Get(), GattWriteWithResponse, &op));
    if (await(owned(op).Get(), IID_GattCommunicationStatusCompleted, stop) != GattSuccess)
      throw IoError("the write was not acknowledged");
  }

  int mtu() override {
    // 23 is the default ATT MTU of Bluetooth LE and the answer while no session is held. The
    // number includes the ATT header, so a single write carries fewer payload bytes.
    UINT16 pdu = 23;
    if (session_) session_->get_MaxPduSize(&pdu);
    return pdu;
  }

  void disconnect(const Stop&) override { release(); }

 private:
  // BluetoothLEDevice's own interface identifier, to read the sender of its status events.
  static constexpr GUID IID_BluetoothLEDeviceSelf =
      guid(0xb5ee2f7b, 0x4ad8, 0x4642, 0xac, 0x48, 0x80, 0xa0, 0xb5, 0x00, 0xe8, 0x87);

  // Reads one service and its characteristics and records them twice: as plain descriptions in
  // services_ for the caller, and as live objects in characteristics_ and opened_ for later calls
  // and clean-up. The service joins services_ only after all its characteristics were read.
  void discover(const ComPtr<IGattDeviceService>& s, const Stop& stop) {
    GUID uuid{};
    UINT16 handle = 0;
    check(s->get_Uuid(&uuid));
    check(s->get_AttributeHandle(&handle));
    Service service{uuid_text(uuid), handle, {}};
    auto s3 = query<IGattDeviceService3>(s.Get(), IID_GattDeviceService3);
    // The first service that yields a session provides it for the whole client. Failure is
    // tolerated: then nothing asks the system to hold the link, and mtu() keeps its default.
    if (!session_) {
      IGattSession* session = nullptr;
      if (SUCCEEDED(s3->get_Session(&session)) && session) {
        session_ = owned(session);
        session_->put_MaintainConnection(true);  // keep the link while the port is open
      }
    }
    IAsyncOperation<IGattCharacteristicsResult*>* op = nullptr;
    check(s3->GetCharacteristicsWithCacheModeAsync(Uncached, &op));
    auto result = owned(await(owned(op).Get(), IID_GattCharacteristicsResultCompleted, stop));
    GattCommunicationStatus status = GattSuccess;
    check(result->get_Status(&status));
    if (status != GattSuccess) throw IoError("GATT characteristic discovery failed");
    IVectorView<IGattCharacteristic*>* view = nullptr;
    check(result->get_Characteristics(&view));
    for (ComPtr<IGattCharacteristic>& g : items(owned(view).Get())) {
      Characteristic c;
      GUID cu{};
      UINT16 ch = 0;
      UINT32 props = 0;
      check(g->get_Uuid(&cu));
      check(g->get_AttributeHandle(&ch));
      check(g->get_CharacteristicProperties(&props));
      c.uuid = uuid_text(cu);
      c.handle = ch;
      // The properties are a bit mask: 0x18 sets both flags, 0x10 only notify. Other bits are
      // dropped.
      c.write = (props & GattWrite) != 0;
      c.notify = (props & GattNotify) != 0;
      // The service it belongs to, as the characteristic itself reports it.
      IGattDeviceService* owner = nullptr;
      auto g2 = query<IGattCharacteristic2>(g.Get(), IID_GattCharacteristic2);
      // Best effort: if the owner or its data cannot be read, the two service fields keep their
      // defaults and discovery goes on.
      if (SUCCEEDED(g2->get_Service(&owner)) && owner) {
        ComPtr<IGattDeviceService> o = owned(owner);
        GUID ou{};
        UINT16 oh = 0;
        if (SUCCEEDED(o->get_Uuid(&ou)) && SUCCEEDED(o->get_AttributeHandle(&oh))) {
          c.service_uuid = uuid_text(ou);
          c.service_handle = oh;
        }
      }
      // The attribute handle is the key because it is unique within a device, whereas several
      // characteristics may share a UUID.
      characteristics_[c.handle] = g;
      service.characteristics.push_back(c);
    }
    services_.push_back(std::move(service));
    opened_.push_back(s);
  }

  // Looks up by handle alone; the other fields of c are not compared. The pointer is borrowed from
  // the map and stays valid until release() clears it.
  IGattCharacteristic* find(const Characteristic& c) {
    auto it = characteristics_.find(c.handle);
    if (it == characteristics_.end()) throw IoError("no such characteristic");
    return it->second.Get();
  }

  // Dropping every reference and closing the service and device objects is what disconnects.
  void release() {
    // Handlers are removed while their objects are still open, before anything is closed. Failures
    // are ignored, and since each step empties what it handled, a second call finds nothing to do.
    for (auto& [g, token] : notifying_) g->remove_ValueChanged(token);
    notifying_.clear();
    if (device_ && status_registered_) device_->remove_ConnectionStatusChanged(status_token_);
    status_registered_ = false;
    characteristics_.clear();
    session_.Reset();
    // Services are closed before the device they came from. Close() ends their use even if some
    // other reference to the object still exists.
    for (ComPtr<IGattDeviceService>& s : opened_) close(s.Get());
    opened_.clear();
    if (device_) close(device_.Get());
    device_.Reset();
  }

  // Takes any COM object and skips those without IClosable, so clean-up never throws from here.
  static void close(IUnknown* object) {
    ComPtr<IClosable> c;
    if (SUCCEEDED(object->QueryInterface(IID_Closable, reinterpret_cast<void**>(c.GetAddressOf()))))
      c->Close();
  }

  Target target_;
  ClientSettings settings_;
  ComPtr<ICryptographicBufferStatics> buffers_;
  ComPtr<IBluetoothLEDevice> device_;
  EventRegistrationToken status_token_{};
  bool status_registered_ = false;
  ComPtr<IGattSession> session_;
  // Holds the discovered services open for the life of the connection, and lets release() close
  // each of them explicitly.
  std::vector<ComPtr<IGattDeviceService>> opened_;
  std::vector<Service> services_;
  std::map<int, ComPtr<IGattCharacteristic>> characteristics_;
  // Each characteristic with the token its registration returned; removing a handler needs both.
  std::vector<std::pair<ComPtr<IGattCharacteristic>, EventRegistrationToken>> notifying_;
};

// --- The central ------------------------------------------------------------------------------

class WindowsCentral final : public Central {
 public:
  void enter_thread() override {
    // A thread in a single-threaded apartment without a message loop would never see the
    // operations complete: the port's thread joins the multithreaded one.
    check(rt().initialize(RO_INIT_MULTITHREADED));
    initialized_ = true;
  }
  void leave_thread() override {
    // Each successful initialisation needs exactly one matching call, on the same thread. COM
    // objects used on the thread should be released before this, as the apartment may end here.
    if (initialized_) rt().uninitialize();
    initialized_ = false;
  }

  // The system supplies the filter string for connected devices, and the enumeration runs with it.
  // Any failure, even for a single device, throws instead of returning a partial list.
  std::vector<DeviceEntry> connected_devices(const Stop& stop) override {
    auto le = factory<IBluetoothLEDeviceStatics2>(kLeDevice, IID_BluetoothLEDeviceStatics2);
    HString selector;
    check(le->GetDeviceSelectorFromConnectionStatus(Connected, selector.put()));
    auto info = factory<IDeviceInformationStatics>("Windows.Devices.Enumeration.DeviceInformation",
                                                   IID_DeviceInformationStatics);
    // The address is not among the properties delivered by default, so it is requested by name.
    auto props = owned<IStringIterable>(new OneString(kAddressProperty));
    IAsyncOperation<DeviceInformationCollection*>* op = nullptr;
    check(info->FindAllAsyncAqsFilterAndAdditionalProperties(selector.get(), props.Get(), &op));
    auto found = owned(await(owned(op).Get(), IID_DeviceInformationCollectionCompleted, stop));
    std::vector<DeviceEntry> out;
    for (ComPtr<IDeviceInformation>& d : items(found.Get())) out.push_back(entry(d.Get()));
    return out;
  }

  std::unique_ptr<Client> client(const Target& target, const ClientSettings& settings) override {
    return std::make_unique<WindowsClient>(target, settings);
  }

 private:
  // Identifier and name are required and throw on failure. Pairing state and address are extras:
  // if they cannot be read, the entry keeps the defaults of DeviceEntry for them.
  static DeviceEntry entry(IDeviceInformation* d) {
    DeviceEntry e;
    HString id, name;
    check(d->get_Id(id.put()));
    check(d->get_Name(name.put()));
    e.id = id.utf8();
    e.name = name.utf8();
    auto d2 = query<IDeviceInformation2>(d, IID_DeviceInformation2);
    IDeviceInformationPairing* pairing = nullptr;
    if (SUCCEEDED(d2->get_Pairing(&pairing)) && pairing) {
      boolean paired = false;
      e.paired = SUCCEEDED(owned(pairing)->get_IsPaired(&paired)) && paired;
    }
    IStringObjectMapView* properties = nullptr;
    if (SUCCEEDED(d->get_Properties(&properties)) && properties) {
      ComPtr<IStringObjectMapView> map = owned(properties);
      HString key(kAddressProperty);
      IInspectable* value = nullptr;
      if (SUCCEEDED(map->Lookup(key.get(), &value)) && value) {
        ComPtr<IInspectable> v = owned(value);
        // Map values arrive as boxed objects. IPropertyValue unboxes them, and GetString succeeds
        // only if the value really is a string.
        ComPtr<IPropertyValue> pv;
        HString text;
        if (SUCCEEDED(v->QueryInterface(IID_PropertyValue,
                                        reinterpret_cast<void**>(pv.GetAddressOf()))) &&
            SUCCEEDED(pv->GetString(text.put())))
          e.address = text.utf8();
      }
    }
    return e;
  }

  // Tells leave_thread() whether enter_thread() succeeded, so that an unmatched uninitialise is
  // never issued.
  bool initialized_ = false;  // only the port's thread touches it
};

}  // namespace

std::shared_ptr<Central> system_central() { return std::make_shared<WindowsCentral>(); }

}  // namespace ble

// Uses combase() rather than rt() so that the failure becomes a BoardError with a user text and
// not an IoError. The result is cached, so later calls cost nothing.
void load_bluetooth() {
  if (!ble::combase()) throw BoardError(texts::kBleNoCombase);
}

}  // namespace corvane::board
