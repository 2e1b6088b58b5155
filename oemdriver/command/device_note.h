// What a process that opened a device knows of it, for the other processes:
// the full record its enumeration filled, in a named mapping beside the
// device's lock event, kept while the process has the device open. Another
// process lists a device that someone holds from this note instead of
// sending it a command in the middle of the holder's exchange.
#pragma once

#include <optional>
#include <string>

#include "oemdriver/command/device_record.h"
#include "platform/mapping/file_mapping.h"

namespace oem {

class DeviceNote {
 public:
  DeviceNote() = default;

  // Writes the record into the device's note (the writer holds the device's
  // lock) and keeps the note while this object lives; invalid when the note
  // cannot be had.
  static DeviceNote Publish(const FullDeviceRecord& record);
  // Keeps the note of the device with this lock name while this object
  // lives, without writing it.
  static DeviceNote Keep(const std::string& lock_name);
  // The record published for the device with this lock name: none when no
  // process keeps a note, or when it is not whole.
  static std::optional<FullDeviceRecord> Read(const std::string& lock_name);

  bool valid() const { return mapping_.valid(); }

 private:
  explicit DeviceNote(platform::FileMapping mapping) : mapping_(std::move(mapping)) {}
  platform::FileMapping mapping_;
};

}  // namespace oem
