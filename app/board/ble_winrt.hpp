/*
 * Gives the Bluetooth LE back end a typed view of system objects that it reaches only through
 * vtables. Static interfaces come first: their methods return an IAsyncOperation, whose result is
 * a device, a result object or a collection view, and from these the services, characteristics and
 * values are read. The identifiers beside the interfaces are what QueryInterface and the
 * activation factory are asked for, so each must stay paired with its struct. Two handler
 * interfaces and the string iterator pair run the other way: the program implements them and the
 * system calls them.
 */
#pragma once
// The Windows Runtime ABI interfaces that the Bluetooth LE back end calls and that mingw-w64's
// headers lack (Windows.Devices.Bluetooth, its GenericAttributeProfile, Windows.Devices.
// Enumeration, IPropertyValue, the generic collections and async operations), declared from the
// platform's published interface definitions. mingw-w64's windows.foundation.h (IClosable) and
// windows.storage.streams.h (IBuffer) do not compile as standard C++ (they name enums before
// declaring them), so those two and CryptographicBuffer's statics are declared here as well. Only
// the methods up to the last one used are declared: a prefix of a vtable is a valid view of it.
// Unused slots keep their place with untyped arguments.
//
// Interface identifiers of generic instances (IAsyncOperation<T>'s completion handler,
// TypedEventHandler<S, A>, IIterable<String>) are the Windows Runtime's: derived from the
// instance's type signature by the platform's rule (a name-based UUID, version 5, in the
// Windows Runtime's namespace 11f47ad5-7b73-42c0-abae-878b1e16adee).

#include <windows.h>
// windows.h first: the Windows Runtime headers need its types.
#include <asyncinfo.h>
#include <eventtoken.h>
#include <hstring.h>
#include <inspectable.h>
#include <roapi.h>

// COM interfaces are released through Release, never deleted through a base pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace corvane::board::winrt {

// Builds an identifier at compile time. The first three parts are integers and the last eight are
// single bytes in text order, so IID_Closable below reads 30d5a829-7fa4-4026-83bb-d75bae4ea99e.
constexpr GUID guid(unsigned long a, unsigned short b, unsigned short c, unsigned char d0,
                    unsigned char d1, unsigned char d2, unsigned char d3, unsigned char d4,
                    unsigned char d5, unsigned char d6, unsigned char d7) {
  return GUID{a, b, c, {d0, d1, d2, d3, d4, d5, d6, d7}};
}

// --- COM and Windows.Foundation ---------------------------------------------------------------

inline constexpr GUID IID_Unknown =
    guid(0x00000000, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
// IAgileObject, a marker without methods of its own. An object that answers to it declares that it
// can be called directly from any apartment.
inline constexpr GUID IID_Agile =
    guid(0x94ea2b94, 0xe9cc, 0x49e0, 0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90);
// The base of Windows Runtime objects. Delegates, the handler interfaces further down, do not have
// it.
inline constexpr GUID IID_Inspectable =
    guid(0xaf86e2e0, 0xb12d, 0x4c6a, 0x9c, 0x5a, 0xd7, 0xaa, 0x65, 0x10, 0x1e, 0x90);
// IAsyncInfo itself comes from asyncinfo.h. It is queried from an operation to read its status and
// error or to cancel it.
inline constexpr GUID IID_AsyncInfo =
    guid(0x00000036, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
// Asked of services and devices at clean-up; an object without it is simply left to its reference
// count.
inline constexpr GUID IID_Closable =
    guid(0x30d5a829, 0x7fa4, 0x4026, 0x83, 0xbb, 0xd7, 0x5b, 0xae, 0x4e, 0xa9, 0x9e);
inline constexpr GUID IID_PropertyValue =
    guid(0x4bd682dd, 0x7554, 0x40e9, 0x9a, 0x9b, 0x82, 0x65, 0x4e, 0xde, 0x7e, 0x62);
inline constexpr GUID IID_CryptographicBufferStatics =
    guid(0x320b7e22, 0x3cb0, 0x4cdf, 0x86, 0x63, 0x1d, 0x28, 0x91, 0x00, 0x65, 0xeb);

// Windows.Foundation.IClosable
struct IClosable : IInspectable {
  // Ends the object's use of its resources right away, whereas Release alone would wait until the
  // last reference is gone.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

// Windows.Storage.Streams.IBuffer
struct IBuffer : IInspectable {
  // These methods describe sizes only and give no access to the bytes. The content therefore
  // travels through ICryptographicBufferStatics, and the back end just passes IBuffer pointers
  // along.
  virtual HRESULT STDMETHODCALLTYPE get_Capacity(UINT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Length(UINT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Length(UINT32 value) = 0;
};

// Windows.Security.Cryptography.ICryptographicBufferStatics: bytes in and out of an IBuffer.
struct ICryptographicBufferStatics : IInspectable {
  // This and the two methods after it hold their slots, so that the two conversions below land at
  // the right index.
  virtual HRESULT STDMETHODCALLTYPE Compare(IBuffer* a, IBuffer* b, boolean* equal) = 0;
  virtual HRESULT STDMETHODCALLTYPE GenerateRandom(UINT32 length, IBuffer** buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE GenerateRandomNumber(UINT32* value) = 0;
  // The size comes before the pointer, as for array parameters throughout this ABI. The new buffer
  // is returned with a reference that the caller owns.
  virtual HRESULT STDMETHODCALLTYPE CreateFromByteArray(UINT32 size, BYTE* value,
                                                        IBuffer** buffer) = 0;
  // The callee allocates the array; the caller frees it with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE CopyToByteArray(IBuffer* buffer, UINT32* size,
                                                    BYTE** value) = 0;
};

// Windows.Foundation.IPropertyValue
struct IPropertyValue : IInspectable {
  // The order is what matters here. IUnknown and IInspectable take slots 0 to 5, so get_Type is
  // slot 6 and GetString slot 19; dropping one getter would make GetString call its neighbour.
  virtual HRESULT STDMETHODCALLTYPE get_Type(INT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsNumericScalar(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUInt8(BYTE* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInt16(INT16* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUInt16(UINT16* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInt32(INT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUInt32(UINT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInt64(INT64* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUInt64(UINT64* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSingle(FLOAT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDouble(DOUBLE* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetChar16(WCHAR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBoolean(boolean* value) = 0;
  // Fails if the boxed value is of another type. On success the caller owns the HSTRING.
  virtual HRESULT STDMETHODCALLTYPE GetString(HSTRING* value) = 0;
};

// Windows.Foundation.IAsyncOperation<T>, T as its ABI type.
template <class T>
struct IAsyncOperation : IInspectable {
  // The handler is passed as a plain IUnknown pointer, so one template serves every T. The object
  // behind it must be the completion handler with the identifier that belongs to this T, as the
  // compiler cannot check the match.
  virtual HRESULT STDMETHODCALLTYPE put_Completed(IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Completed(IUnknown** handler) = 0;
  // Valid only once the operation has completed. An interface result arrives with a reference for
  // the caller, which owned() takes over.
  virtual HRESULT STDMETHODCALLTYPE GetResults(T* results) = 0;
};

// Windows.Foundation.AsyncOperationCompletedHandler<T>: implemented here, one IID per T.
struct IAsyncCompletedHandler : IUnknown {
  // Delegates derive straight from IUnknown, so Invoke is slot 3. The signature is the same for
  // every T at this level, a pointer and a status, which is why one struct is enough and only the
  // identifier differs.
  virtual HRESULT STDMETHODCALLTYPE Invoke(IInspectable* operation, AsyncStatus status) = 0;
};

// Windows.Foundation.TypedEventHandler<S, A> for reference types S and A.
struct ITypedEventHandler : IUnknown {
  // Both arguments are borrowed for the length of the call. They come as IInspectable, so an
  // implementation queries them for the interface it wants before use.
  virtual HRESULT STDMETHODCALLTYPE Invoke(IInspectable* sender, IInspectable* args) = 0;
};

// Windows.Foundation.Collections.IVectorView<T>
template <class T>
struct IVectorView : IInspectable {
  // T is already a pointer type for interfaces: for IGattDeviceService* the parameter is
  // IGattDeviceService**. The element returned carries its own reference. GetAt stands before
  // get_Size in the vtable, though callers need the size first.
  virtual HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, T* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) = 0;
};

// Windows.Foundation.Collections.IMapView<String, Object>
struct IStringObjectMapView : IInspectable {
  // A missing key is reported as a failed HRESULT, not as a null value. A value that is found is a
  // boxed object to be read through IPropertyValue.
  virtual HRESULT STDMETHODCALLTYPE Lookup(HSTRING key, IInspectable** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE HasKey(HSTRING key, boolean* found) = 0;
};

// Windows.Foundation.Collections.IIterator<String> and IIterable<String>: implemented here.
struct IStringIterator : IInspectable {
  // Valid only while there is a current element; past the end an implementation returns E_BOUNDS.
  // Each string handed out belongs to the caller.
  virtual HRESULT STDMETHODCALLTYPE get_Current(HSTRING* current) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_HasCurrent(boolean* has) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveNext(boolean* has) = 0;
  // The caller supplies room for capacity strings, and actual tells how many were written; 0 means
  // the end was reached.
  virtual HRESULT STDMETHODCALLTYPE GetMany(UINT32 capacity, HSTRING* items, UINT32* actual) = 0;
};
// Passed to the device enumeration as its list of extra property names. The system calls First to
// get an iterator and then walks it.
struct IStringIterable : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE First(IStringIterator** first) = 0;
};
// The third group starts with 5, the mark of a version 5 UUID, which shows that this identifier
// was derived from a type signature. Another element type would need another identifier.
inline constexpr GUID IID_StringIterable =
    guid(0xe2fcc7c1, 0x3bfc, 0x5a0b, 0xb2, 0xb0, 0x72, 0xe7, 0x69, 0xd1, 0xcb, 0x7e);
inline constexpr GUID IID_StringIterator =
    guid(0x8c304ebb, 0x6615, 0x50a4, 0x88, 0x29, 0x87, 0x9e, 0xcd, 0x44, 0x32, 0x36);

// --- Windows.Devices.Enumeration --------------------------------------------------------------

struct IDeviceInformationPairing : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_IsPaired(boolean* value) = 0;
};

// Declared up to get_Properties. The slots between the name and the properties are unused and only
// keep that method in place.
struct IDeviceInformation : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Id(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Name(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsEnabled(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsDefault(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_EnclosureLocation(IInspectable** value) = 0;
  // The map contains the properties requested at enumeration beside the default ones, so the
  // address is found only if it was asked for.
  virtual HRESULT STDMETHODCALLTYPE get_Properties(IStringObjectMapView** value) = 0;
};
inline constexpr GUID IID_DeviceInformation =
    guid(0xaba0fb95, 0x4398, 0x489d, 0x8e, 0x44, 0xe6, 0x13, 0x09, 0x27, 0x01, 0x1f);

// A second interface on the same device object, reached by a query and not by inheritance. The
// Windows Runtime extends a class by adding interfaces, which leaves existing vtables as they are.
struct IDeviceInformation2 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Kind(INT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Pairing(IDeviceInformationPairing** value) = 0;
};
inline constexpr GUID IID_DeviceInformation2 =
    guid(0xf156a638, 0x7997, 0x48d9, 0xa1, 0x0c, 0x26, 0x9d, 0x46, 0x53, 0x3f, 0x48);

using DeviceInformationCollection = IVectorView<IDeviceInformation*>;

// Overloads of one runtime method have a slot and a name of their own here, because a vtable knows
// no overloading. Operations that are not used return an untyped pointer.
struct IDeviceInformationStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateFromIdAsync(HSTRING id, void** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateFromIdAsyncAdditionalProperties(HSTRING id, void* props,
                                                                          void** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAllAsync(void** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAllAsyncDeviceClass(INT32 device_class,
                                                            void** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAllAsyncAqsFilter(HSTRING filter, void** operation) = 0;
  // The filter is an Advanced Query Syntax string, such as the one IBluetoothLEDeviceStatics2
  // produces. The operation yields a view of device information objects.
  virtual HRESULT STDMETHODCALLTYPE FindAllAsyncAqsFilterAndAdditionalProperties(
      HSTRING filter, IStringIterable* additional_properties,
      IAsyncOperation<DeviceInformationCollection*>** operation) = 0;
};
inline constexpr GUID IID_DeviceInformationStatics =
    guid(0xc17f100e, 0x3a46, 0x4a78, 0x80, 0x13, 0x76, 0x9d, 0xc9, 0xb9, 0x73, 0x90);
// AsyncOperationCompletedHandler<DeviceInformationCollection>
inline constexpr GUID IID_DeviceInformationCollectionCompleted =
    guid(0x4a458732, 0x527e, 0x5c73, 0x9a, 0x68, 0xa7, 0x3d, 0xa3, 0x70, 0xf7, 0x82);

// --- Windows.Devices.Bluetooth.GenericAttributeProfile ----------------------------------------

enum GattCommunicationStatus : INT32 { GattSuccess = 0 };
// Bits of the Bluetooth characteristic properties field, combined in one mask: a value of 0x18
// offers both. Only the two that are tested are named, so a mask may hold other bits.
enum GattCharacteristicProperties : UINT32 { GattWrite = 0x08, GattNotify = 0x10 };
// The value written to the descriptor that switches a characteristic's notifications on.
enum GattClientCharacteristicConfigurationDescriptorValue : INT32 { GattCccdNotify = 1 };
// Asks for a write that the device confirms, so the resulting status tells whether it arrived.
enum GattWriteOption : INT32 { GattWriteWithResponse = 0 };
// Uncached makes the system ask the device itself, which takes radio time but shows its present
// services. The fixed INT32 base gives the enumeration the width the ABI expects.
enum BluetoothCacheMode : INT32 { Cached = 0, Uncached = 1 };

struct IGattSession : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_DeviceId(IInspectable** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanMaintainConnection(boolean* value) = 0;
  // The setter stands before its getter. Swapping the two for neatness would exchange their slots,
  // and a boolean would be passed where a pointer is expected.
  virtual HRESULT STDMETHODCALLTYPE put_MaintainConnection(boolean value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MaintainConnection(boolean* value) = 0;
  // The session's largest protocol data unit in bytes, as negotiated with the device, header
  // included.
  virtual HRESULT STDMETHODCALLTYPE get_MaxPduSize(UINT16* value) = 0;
};

// The UUID and the attribute handle are all the back end reads through this interface. Sessions
// and characteristics are reached through IGattDeviceService3 on the same object.
struct IGattDeviceService : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE GetCharacteristics(GUID uuid, void** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIncludedServices(GUID uuid, void** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DeviceId(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Uuid(GUID* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AttributeHandle(UINT16* value) = 0;
};
inline constexpr GUID IID_GattDeviceService =
    guid(0xac7b7c05, 0xb33c, 0x47cf, 0x99, 0x0f, 0x6b, 0x8f, 0x55, 0x77, 0xdf, 0x71);

// Only the value is needed from a notification; the buffer comes with a reference of its own.
struct IGattValueChangedEventArgs : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_CharacteristicValue(IBuffer** value) = 0;
};
inline constexpr GUID IID_GattValueChangedEventArgs =
    guid(0xd21bdb54, 0x06e3, 0x4ed8, 0xa2, 0x63, 0xac, 0xfa, 0xc8, 0xba, 0x73, 0x13);

struct IGattCharacteristic : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE GetDescriptors(GUID uuid, void** value) = 0;
  // Returned as a raw UINT32 because it is a mask of several flags, to be tested with
  // GattCharacteristicProperties.
  virtual HRESULT STDMETHODCALLTYPE get_CharacteristicProperties(UINT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ProtectionLevel(INT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ProtectionLevel(INT32 value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_UserDescription(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Uuid(GUID* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AttributeHandle(UINT16* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PresentationFormats(void** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReadValueAsync(void** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReadValueWithCacheModeAsync(INT32 mode, void** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE WriteValueAsync(IBuffer* value, void** operation) = 0;
  // Slot 17, after the six slots of IInspectable and eleven methods. The operation can complete
  // and still carry a status other than GattSuccess, so both have to be checked.
  virtual HRESULT STDMETHODCALLTYPE WriteValueWithOptionAsync(
      IBuffer* value, GattWriteOption option, IAsyncOperation<GattCommunicationStatus>** op) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  ReadClientCharacteristicConfigurationDescriptorAsync(void** operation) = 0;
  // Changes the device's setting only. Values reach the program only if a handler was also added
  // with add_ValueChanged.
  virtual HRESULT STDMETHODCALLTYPE WriteClientCharacteristicConfigurationDescriptorAsync(
      GattClientCharacteristicConfigurationDescriptorValue value,
      IAsyncOperation<GattCommunicationStatus>** op) = 0;
  // The system keeps a reference to the handler until it is removed. The token written here is the
  // only way to name the registration again, so it has to be stored with the characteristic.
  virtual HRESULT STDMETHODCALLTYPE add_ValueChanged(ITypedEventHandler* handler,
                                                     EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ValueChanged(EventRegistrationToken token) = 0;
};

// Leads from a characteristic back to its service. The pointer returned has to be released by the
// caller.
struct IGattCharacteristic2 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Service(IGattDeviceService** value) = 0;
};
inline constexpr GUID IID_GattCharacteristic2 =
    guid(0xae1ab578, 0xec06, 0x4764, 0xb7, 0x80, 0x98, 0x35, 0xa1, 0xd3, 0x5d, 0x6e);

// Check the status before asking for the characteristics: the operation itself may succeed
// although the device did not answer.
struct IGattCharacteristicsResult : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Status(GattCommunicationStatus* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ProtocolError(IInspectable** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  get_Characteristics(IVectorView<IGattCharacteristic*>** value) = 0;
};

struct IGattDeviceService3 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_DeviceAccessInformation(IInspectable** value) = 0;
  // The session stands for the connection to the device, so one obtained from any of its services
  // is enough to hold the link and read the PDU size.
  virtual HRESULT STDMETHODCALLTYPE get_Session(IGattSession** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SharingMode(INT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE RequestAccessAsync(void** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenAsync(INT32 sharing_mode, void** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCharacteristicsAsync(void** operation) = 0;
  // Takes the cache mode as a typed enumeration, whereas the unused OpenAsync keeps a plain INT32;
  // both have the same width in the ABI.
  virtual HRESULT STDMETHODCALLTYPE GetCharacteristicsWithCacheModeAsync(
      BluetoothCacheMode mode, IAsyncOperation<IGattCharacteristicsResult*>** operation) = 0;
};
inline constexpr GUID IID_GattDeviceService3 =
    guid(0xb293a950, 0x0c53, 0x437c, 0xa9, 0xb3, 0x5c, 0x32, 0x10, 0xc6, 0xe5, 0x69);

// Has the same shape as the characteristics result: status, protocol error, then the view.
struct IGattDeviceServicesResult : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Status(GattCommunicationStatus* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ProtocolError(IInspectable** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Services(IVectorView<IGattDeviceService*>** value) = 0;
};

// AsyncOperationCompletedHandler<GattDeviceServicesResult>, <GattCharacteristicsResult> and
// <GattCommunicationStatus>; TypedEventHandler<GattCharacteristic, GattValueChangedEventArgs>.
inline constexpr GUID IID_GattDeviceServicesResultCompleted =
    guid(0x74ab0892, 0xa631, 0x5d6c, 0xb1, 0xb4, 0xbd, 0x2e, 0x1a, 0x74, 0x1a, 0x9b);
// Each completion identifier belongs to one result type. Passing the wrong one to await() would
// still compile, but the handler would then not answer to the interface the system expects.
inline constexpr GUID IID_GattCharacteristicsResultCompleted =
    guid(0xd6a15475, 0x1e72, 0x5c56, 0x98, 0xe8, 0x88, 0xf4, 0xbc, 0x3e, 0x03, 0x13);
inline constexpr GUID IID_GattCommunicationStatusCompleted =
    guid(0x2154117a, 0x978d, 0x59db, 0x99, 0xcf, 0x6b, 0x69, 0x0c, 0xb3, 0x38, 0x9b);
// Not a completion handler but an event: it is called for every value a characteristic reports,
// until it is removed.
inline constexpr GUID IID_ValueChangedHandler =
    guid(0xc1f420f6, 0x6292, 0x5760, 0xa2, 0xc9, 0x9d, 0xdf, 0x98, 0x68, 0x3c, 0xfc);

// --- Windows.Devices.Bluetooth ----------------------------------------------------------------

enum BluetoothConnectionStatus : INT32 { Disconnected = 0, Connected = 1 };

// The main view of an open device: name, address, connection status and its events. The service
// discovery methods with a cache mode are on IBluetoothLEDevice3.
struct IBluetoothLEDevice : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_DeviceId(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Name(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_GattServices(void** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ConnectionStatus(BluetoothConnectionStatus* value) = 0;
  // A 64-bit integer that carries the 48-bit address in its low bits.
  virtual HRESULT STDMETHODCALLTYPE get_BluetoothAddress(UINT64* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGattService(GUID uuid, void** service) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NameChanged(ITypedEventHandler* handler,
                                                    EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NameChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_GattServicesChanged(ITypedEventHandler* handler,
                                                            EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_GattServicesChanged(EventRegistrationToken token) = 0;
  // Raised for changes in both directions, so a handler has to read the status to tell a lost link
  // from a new one.
  virtual HRESULT STDMETHODCALLTYPE add_ConnectionStatusChanged(ITypedEventHandler* handler,
                                                                EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_ConnectionStatusChanged(EventRegistrationToken token) = 0;
};

struct IBluetoothLEDevice3 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_DeviceAccessInformation(IInspectable** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE RequestAccessAsync(void** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGattServicesAsync(void** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGattServicesWithCacheModeAsync(INT32 mode,
                                                                      void** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGattServicesForUuidAsync(GUID uuid, void** operation) = 0;
  // The identifier is passed by value, and the search is limited to services with that UUID, which
  // spares reading the others.
  virtual HRESULT STDMETHODCALLTYPE GetGattServicesForUuidWithCacheModeAsync(
      GUID uuid, BluetoothCacheMode mode,
      IAsyncOperation<IGattDeviceServicesResult*>** operation) = 0;
};
inline constexpr GUID IID_BluetoothLEDevice3 =
    guid(0xaee9e493, 0x44ac, 0x40dc, 0xaf, 0x33, 0xb2, 0xc1, 0x3c, 0x01, 0xca, 0x46);

// Opens a device from the identifier string that the enumeration reported. The result can be null
// without an error, so it needs a test of its own.
struct IBluetoothLEDeviceStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE
  FromIdAsync(HSTRING id, IAsyncOperation<IBluetoothLEDevice*>** operation) = 0;
};
inline constexpr GUID IID_BluetoothLEDeviceStatics =
    guid(0xc8cf1a19, 0xf0b6, 0x4bf0, 0x86, 0x89, 0x41, 0x30, 0x3d, 0xe2, 0xd9, 0xf4);

// Builds selector strings for the enumeration and opens no device. The caller owns the string it
// receives.
struct IBluetoothLEDeviceStatics2 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE GetDeviceSelectorFromPairingState(boolean paired,
                                                                      HSTRING* selector) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetDeviceSelectorFromConnectionStatus(BluetoothConnectionStatus status, HSTRING* selector) = 0;
};
inline constexpr GUID IID_BluetoothLEDeviceStatics2 =
    guid(0x5f12c06b, 0x3bac, 0x43e8, 0xad, 0x16, 0x56, 0x32, 0x71, 0xbd, 0x41, 0xc2);

// AsyncOperationCompletedHandler<BluetoothLEDevice>; TypedEventHandler<BluetoothLEDevice, Object>.
inline constexpr GUID IID_BluetoothLEDeviceCompleted =
    guid(0x9156b79f, 0xc54a, 0x5277, 0x8f, 0x8b, 0xd2, 0xcc, 0x43, 0xc7, 0xe0, 0x04);
// The event's second argument is declared as a plain Object, so what a handler needs to know is
// read from the sender.
inline constexpr GUID IID_ConnectionStatusHandler =
    guid(0xa90661e2, 0x372e, 0x5d1e, 0xbb, 0xbb, 0xb8, 0xa2, 0xce, 0x0e, 0x7c, 0x4d);

}  // namespace corvane::board::winrt

#pragma GCC diagnostic pop
