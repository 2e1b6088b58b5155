// The device tree's tables in the machine database, shared by the tree's
// modules (not a public header):
//   device_nodes         one row per node: instance id, its interface (path
//                        and class, empty for a node without one), its driver
//                        key (empty before a driver is installed)
//   device_node_details  what setup knows of a node: setup class, hardware
//                        ids, presence of a node off the bus, enabled, the
//                        device description, and for a node carried by a USB
//                        device (the scanner's disk and volume) that
//                        device's interface path, whose attachment it follows
//   device_node_refusals state changes a node is set to refuse (tests)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/machine_db.h"

namespace platform::device_tables {

bool table_exists(MachineDb& db, const char* name);
void create_nodes(MachineDb& db);
void create_details(MachineDb& db);
void create_refusals(MachineDb& db);

// Hardware ids are kept one per line: ids hold no line breaks.
std::string join_ids(const std::vector<std::string>& ids);
std::vector<std::string> split_ids(const std::string& joined);
// A USB node's hardware id when its seeding gave none: "USB\VID_xxxx&PID_xxxx".
std::vector<std::string> ids_from_instance(const std::string& instance_id);

// The node query every listing runs, columns in this order:
inline constexpr int kColInstance = 0, kColInterfacePath = 1, kColSetupClass = 2, kColHardwareIds = 3,
                     kColDriverKey = 4, kColPresent = 5, kColEnabled = 6, kColGeneration = 7,
                     kColDescription = 8;
// A node's setup class: the one its details name, else its interface class.
inline constexpr const char* kSetupClassOf = "COALESCE(NULLIF(d.setup_class, ''), n.class_guid)";
// `where` is appended as it stands (it may use ?1). Both tables must exist.
std::string node_query(MachineDb& db, std::string_view where);

}  // namespace platform::device_tables
