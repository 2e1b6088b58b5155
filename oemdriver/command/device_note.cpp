// The device note: the record's bytes followed by their checksum, so that a
// note read while it is being written is taken for no note.
#include "oemdriver/command/device_note.h"

#include <cstring>

namespace oem {

namespace {

constexpr std::size_t kChecksumSize = 4;
constexpr std::size_t kNoteSize = FullDeviceRecord::kSize + kChecksumSize;

std::string NoteName(const std::string& lock_name) { return lock_name + "Record"; }

std::uint32_t Checksum(const std::uint8_t* bytes, std::size_t size) {
  // FNV-1a: a torn or foreign note does not pass.
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash;
}

}  // namespace

DeviceNote DeviceNote::Publish(const FullDeviceRecord& record) {
  // Every user's processes share the device and its lock, so they share its note.
  auto created = platform::FileMapping::create(NoteName(record.LockName()), kNoteSize,
                                               platform::MappingSharing::kOwnerAndGroup);
  if (!created.ok()) return {};
  platform::MappedView view = created.object.map_view(platform::MappingAccess::kReadWrite, 0, kNoteSize);
  if (!view.valid() || view.size() < kNoteSize) return {};
  const std::uint32_t sum = Checksum(record.bytes().data(), FullDeviceRecord::kSize);
  std::memcpy(view.data(), record.bytes().data(), FullDeviceRecord::kSize);
  std::memcpy(view.data() + FullDeviceRecord::kSize, &sum, kChecksumSize);
  return DeviceNote(std::move(created.object));
}

DeviceNote DeviceNote::Keep(const std::string& lock_name) {
  auto opened = platform::FileMapping::open(NoteName(lock_name), platform::MappingAccess::kRead);
  if (!opened.ok()) return {};
  return DeviceNote(std::move(opened.object));
}

std::optional<FullDeviceRecord> DeviceNote::Read(const std::string& lock_name) {
  auto opened = platform::FileMapping::open(NoteName(lock_name), platform::MappingAccess::kRead);
  if (!opened.ok() || opened.object.size() < kNoteSize) return std::nullopt;
  platform::MappedView view = opened.object.map_view(platform::MappingAccess::kRead, 0, kNoteSize);
  if (!view.valid() || view.size() < kNoteSize) return std::nullopt;
  FullDeviceRecord record;
  std::uint32_t sum = 0;
  std::memcpy(record.bytes().data(), view.data(), FullDeviceRecord::kSize);
  std::memcpy(&sum, view.data() + FullDeviceRecord::kSize, kChecksumSize);
  if (sum != Checksum(record.bytes().data(), FullDeviceRecord::kSize) || record.LockName() != lock_name) {
    return std::nullopt;
  }
  return record;
}

}  // namespace oem
