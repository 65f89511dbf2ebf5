/*
 * Builds the configuration and command lines for door servers and the HAProxy in front of them,
 * and starts each as a child process on a loopback port. Both constructors pick the port first,
 * since it goes into the command line or the configuration, and start the process last, once the
 * directories or file it needs are written. Neither constructor checks that the port answers;
 * Listening() tells a caller that.
 */
#include "support/balancer.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/tmux_session.h"

namespace kestrel::testing {
namespace {

namespace fs = std::filesystem;

// A directory that already exists is kept with its contents, but its mode is still set to exactly
// 0700, whatever the umask.
void OwnDirectory(const std::string& path) {
  fs::create_directories(path);
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
}

}  // namespace

DoorServer::DoorServer(const std::string& root, const std::string& host_name, const Programs& programs,
                       const std::string& setup, const std::vector<std::string>& options)
    : host(host_name), dir(root + "/" + host_name), state(dir + "/state"), run(dir + "/run"), logs(dir + "/logs") {
  // The parent comes first in the list, so it gets its mode before anything is made in it.
  for (const std::string& d : {dir, state, run, logs}) OwnDirectory(d);
  port = FreeLoopbackPort();
  // A machine of its own name needs a UTS namespace, which only root may make.
  own_host_ = geteuid() == 0 && HaveProgram("unshare") && HaveProgram("nsenter");
  std::vector<std::string> argv;
  // After the script, sh takes `host` as $0 and the words added below as "$@". The exec keeps the
  // process id, which OnMachine needs to find the namespace.
  if (own_host_) argv = {"unshare", "--uts", "--", "sh", "-c", "hostname \"$0\" && exec \"$@\"", host};
  for (const std::string& word :
       {std::string("systemd-socket-activate"), std::string("--accept"), std::string("--inetd"), std::string("-l"),
        "127.0.0.1:" + std::to_string(port), std::string("-E"), "KESTREL_RUN_DIR=" + run, std::string("-E"),
        std::string("ASAN_OPTIONS=detect_leaks=0"), programs.node, std::string("--state"), state,
        std::string("--setup"), setup, std::string("--logs"), logs, std::string("--door"), programs.door})
    argv.push_back(word);
  argv.insert(argv.end(), options.begin(), options.end());
  process_ = std::make_unique<GroupProcess>(argv, std::vector<std::pair<std::string, std::string>>{},
                                            dir + "/launcher.log");
}

bool DoorServer::Listening() const { return ListeningOnLoopback(port); }

// The command is quoted into one word, so pipes and variables in it are read by the inner shell,
// under the server's host name.
std::string DoorServer::OnMachine(const std::string& command) const {
  if (!own_host_) return command;
  // The launcher is the process unshare became: its namespace is the machine.
  return "nsenter --uts -t " + std::to_string(process_->pid()) + " -- sh -c " + ShellQuoted(command);
}

// A state directory that can't be read gives an empty list, not an exception. The order is the
// file system's, so node2 may precede node1.
std::vector<std::string> DoorServer::NodeDirectories() const {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(state, ec))
    if (e.is_directory() && e.path().filename().string().rfind("node", 0) == 0) found.push_back(e.path().string());
  return found;
}

Balancer::Balancer(const std::string& dir, const std::vector<Server>& servers, int check_ms)
    : port(FreeLoopbackPort()) {
  const std::string config = dir + "/haproxy.cfg";
  std::ofstream cfg(config);
  cfg << "global\n"
         "  log stderr format short local0 info\n"
         "  maxconn 2000\n"
         "defaults\n"
         "  mode tcp\n"
         "  log global\n"
         "  option tcplog\n"
         "  timeout connect 5s\n"
         "  timeout client 10m\n"
         "  timeout server 10m\n"
         "frontend board\n"
         "  bind 127.0.0.1:"
      << port
      << "\n"
         "  default_backend doors\n"
         "backend doors\n"
         "  balance leastconn\n"
         "  default-server send-proxy-v2 check check-send-proxy inter "
      << check_ms << "ms source " << kOwnAddress << "\n";
  for (const Server& s : servers) cfg << "  server " << s.name << " 127.0.0.1:" << s.port << "\n";
  // Closed before the launch, as text still in the stream's buffer would be absent from the file
  // HAProxy reads.
  cfg.close();
  // With -db HAProxy stays in the foreground, so the process started here remains the balancer
  // itself.
  process_ = std::make_unique<GroupProcess>(std::vector<std::string>{"haproxy", "-db", "-f", config},
                                            std::vector<std::pair<std::string, std::string>>{},
                                            dir + "/haproxy.log");
}

bool Balancer::Listening() const { return ListeningOnLoopback(port); }

}  // namespace kestrel::testing
