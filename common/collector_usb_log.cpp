// Copy of the USB boot module's event-log unit. The device path comes from a
// file under "/tmp", so it is accepted only when it names a device node, and
// dd runs directly with it as one operand, never through a shell.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/collector.h"
#include "common/collector_util.h"
#include "platform/host_root.h"
#include "platform/host_shell.h"

namespace {

const char kDeviceFolder[] = "/vmfs/devices/";

// Runs "dd if=<device> of=<file> bs=512 count=128" (128 blocks: 64 KiB) with
// standard error discarded and waits for it.
void copy_device(const std::string& device, const std::string& file) {
  std::string in = "if=" + device;
  std::string out = "of=" + file;
  platform::prepare_command_env();
  pid_t pid = ::fork();
  if (pid < 0) return;
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDERR_FILENO);
    const char* argv[] = {"dd", in.c_str(), out.c_str(), "bs=512", "count=128", nullptr};
    ::execvp("dd", const_cast<char* const*>(argv));
    ::_exit(127);
  }
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool collector_usb_device(const std::string& word, std::string* device) {
  std::string normal = std::filesystem::path(word).lexically_normal().string();
  if (normal.size() <= std::strlen(kDeviceFolder) || normal.compare(0, std::strlen(kDeviceFolder), kDeviceFolder) != 0)
    return false;
  if (device) *device = platform::host_path(normal);
  return true;
}

void read_usb_log() {
  FILE* f = std::fopen(platform::host_path(QVS_USB_DEVNAME_FILE).c_str(), "r");
  if (!f) return;
  char line[512] = "";
  char word[256] = "";
  if (std::fgets(line, sizeof line, f) && std::sscanf(line, "%255s", word) == 1) {
    std::string device;
    if (collector_usb_device(word, &device)) copy_device(device, platform::host_path(QVS_USB_LOG_FILE));
  }
  std::fclose(f);
  collector_done(QVS_USB_LOG_DONE);
}
