// The IO thread of a library scan job, started by the engine through
// oemdriver/engine/io_thread.h: its view of the job is filled from the job,
// the current device and the stored settings.
#pragma once
