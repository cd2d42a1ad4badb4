#pragma once
// The Bluetooth LE central (GATT client) that the Bluetooth port talks through: only the
// operations the port needs. The system's back end is chosen in CMake (WinRT on Windows); tests
// give a fake that plays the keypad's vendor service.
//
// Blocking operations run on the port's own thread and take a Stop that they poll: once it
// answers true (the port was closed or its opening time ran out) they give up and throw.
// Platform failures are IoError with the platform's own text, or BleError when the port's user
// must see the sentence.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvane::board::ble {

using Stop = std::function<bool()>;

// One entry of the system's list of connected Bluetooth LE devices.
struct DeviceEntry {
  std::string id;  // the platform's device id
  std::string name;
  bool paired = false;
  std::optional<std::string> address;  // the device-address property, as text
};

// The device the port opens: the entry it was found as, and its normalised address.
struct Target {
  DeviceEntry entry;
  std::string address;  // "AA:BB:CC:DD:EE:FF"
};

struct Characteristic {
  std::string uuid;
  bool write = false;   // the "write" (with response) property
  bool notify = false;  // the "notify" property
  int handle = 0;
  int service_handle = 0;
  std::string service_uuid;
  bool operator==(const Characteristic&) const = default;
};

struct Service {
  std::string uuid;
  int handle = 0;
  std::vector<Characteristic> characteristics;
};

// One notification: the characteristic it came from and its value.
using Notify = std::function<void(const Characteristic& source, std::vector<std::uint8_t> data)>;

struct ClientSettings {
  std::string service;           // discovery is restricted to this service
  bool pair = false;             // never pair
  bool cached_services = false;  // read services from the device, not the system's cache
  double connect_timeout = 8.0;  // seconds
  std::function<void()> lost;    // the link went down (any thread)
};

class Client {
 public:
  virtual ~Client() = default;
  virtual void connect(const Stop& stop) = 0;
  virtual bool is_connected() = 0;
  virtual std::string name() = 0;
  virtual std::string address() = 0;
  // The services discovered by connect, with their characteristics.
  virtual std::vector<Service> services() = 0;
  // Delivers every notification of c to notify, on any thread.
  virtual void start_notify(const Characteristic& c, Notify notify, const Stop& stop) = 0;
  // Writes value to c with response; returns once the device acknowledged it.
  virtual void write(const Characteristic& c, std::span<const std::uint8_t> value,
                     const Stop& stop) = 0;
  // The negotiated ATT MTU.
  virtual int mtu() = 0;
  virtual void disconnect(const Stop& stop) = 0;
};

class Central {
 public:
  virtual ~Central() = default;
  // Called first and last on the port's thread (Windows joins the multithreaded apartment).
  virtual void enter_thread() {}
  virtual void leave_thread() {}
  // The connected Bluetooth LE devices that the system knows.
  virtual std::vector<DeviceEntry> connected_devices(const Stop& stop) = 0;
  virtual std::unique_ptr<Client> client(const Target& target, const ClientSettings& settings) = 0;
};

// The running system's central; its lookups fail with the port's message on a system without
// a back end.
std::shared_ptr<Central> system_central();

}  // namespace corvane::board::ble
