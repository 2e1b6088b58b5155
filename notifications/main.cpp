// DUNE9XNotificationsWrapper: the per-user notifications server.
#include "notifications/notifications_program.h"
#include "platform/process/process.h"

int main(int argc, char** argv) { platform::exit_process(notifications::RunNotificationsProgram(argc, argv)); }
