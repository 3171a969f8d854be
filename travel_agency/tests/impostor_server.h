// A program that answers on a server's address as if it were the database
// server, the way an impostor on the network would: it refuses TLS ('N'),
// asks for the password in clear (AuthenticationCleartextPassword) and,
// once the password came, sends an error whose text holds terminal
// control sequences. It keeps every byte that clients send it.
#pragma once

#include <mutex>
#include <string>
#include <thread>

namespace fixtures {

class ImpostorServer {
 public:
  // The error's message and detail, as the impostor sends them.
  static const std::string kMessage;
  static const std::string kDetail;

  // Listens on the IPv4 address at a port of the kernel's choice.
  explicit ImpostorServer(const std::string& address);
  ~ImpostorServer();
  ImpostorServer(const ImpostorServer&) = delete;
  ImpostorServer& operator=(const ImpostorServer&) = delete;

  int port() const { return port_; }
  // Everything that clients have sent so far, connection after connection.
  std::string received();

 private:
  void serve();
  void converse(int client);
  void keep(const std::string& bytes);

  int listener_ = -1;
  int port_ = 0;
  int stopRead_ = -1;
  int stopWrite_ = -1;
  std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

}  // namespace fixtures
