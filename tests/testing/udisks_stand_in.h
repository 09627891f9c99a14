// A stand-in for the udisks2 service on a private D-Bus bus, for unmount, open and eject tests.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/udisks.h"
#include "testing/private_bus.h"

namespace kivo::testing {

struct FakeBlock {
  std::string name;  // object path below /org/freedesktop/UDisks2/block_devices/
  std::string device;
  std::vector<std::string> symlinks;
  std::string drive;  // name below /org/freedesktop/UDisks2/drives/, empty for none
  bool filesystem = true;
  std::vector<std::string> mount_points;
  std::string open_file;  // what OpenDevice opens (an image file)
};

struct FakeDrive {
  std::string name;
  bool ejectable = false;
  bool can_power_off = false;
};

class UdisksStandIn {
 public:
  UdisksStandIn(std::vector<FakeBlock> blocks, std::vector<FakeDrive> drives);
  ~UdisksStandIn();
  UdisksStandIn(const UdisksStandIn&) = delete;
  UdisksStandIn& operator=(const UdisksStandIn&) = delete;

  // Empty when no bus could be started: the reason is in why_not().
  bool running() const { return bus_->running(); }
  const std::string& why_not() const { return bus_->why_not(); }
  platform::UdisksBus bus() const { return {bus_->address()}; }

  // Unmounting this block answers "busy" the next `times` times.
  void busy(const std::string& block, int times);
  // OpenDevice and Unmount answer "not authorised".
  void deny(bool on);
  void fail_eject(bool on);
  // Every method call, as "Method name" (for example "Unmount card1", "Eject reader").
  std::vector<std::string> calls() const;
  std::vector<std::string> mount_points(const std::string& block) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<PrivateBusService> bus_;  // declared last: it goes before the state it serves
};

}  // namespace kivo::testing
