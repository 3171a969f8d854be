// initdb costs a second or two, and every test case runs in a process of
// its own: the cluster is made once per build tree and account and copied
// for each server.
#pragma once

#include <filesystem>
#include <string>

#include "postgres_installation.h"

namespace test_support {

namespace template_cluster {
// The superuser, trusted on the socket; the role with a password, for
// logins over TCP (scram-sha-256); the database that both use, owned by
// the superuser. All three are in the template; the database "postgres"
// is not, but template1 is.
inline constexpr const char* kSuperuser = "postgres";
inline constexpr const char* kPasswordUser = "clerk";
inline constexpr const char* kPassword = "clerk-password";
inline constexpr const char* kDatabase = "agency";
}  // namespace template_cluster

// The configuration every server starts from, written into the template;
// a template made with other text is made again.
inline constexpr const char* kServerConfiguration =
    "\n# The tests' servers: durable as in production, small, and reachable\n"
    "# only where server.conf says.\n"
    "fsync = on\n"
    "synchronous_commit = on\n"
    "full_page_writes = on\n"
    "password_encryption = 'scram-sha-256'\n"
    "listen_addresses = ''\n"
    "unix_socket_directories = ''\n"
    "shared_buffers = 32MB\n"
    "max_connections = 150\n"
    "include_if_exists = 'server.conf'\n";
// Trusted on the socket, for a standby's replication too; a password,
// checked with SCRAM, on 127.0.0.1.
inline constexpr const char* kClientAuthentication =
    "local all all trust\n"
    "local replication all trust\n"
    "host all all 127.0.0.1/32 scram-sha-256\n";

// Copies the template cluster to destination, which must not exist,
// making the template first when the build tree has none for these server
// programs and this account. Each account that runs the tests (root, whose
// servers run as postgres, and the administrator, whose servers run as
// the administrator) has a template of its own, in a folder it owns, so
// that one build tree serves them in any order. Parallel test processes
// of an account wait for one another on a lock.
void copyTemplateCluster(const PostgresInstallation& installation,
                         const std::filesystem::path& destination);

// The per-server settings, in the data folder's server.conf: listening on
// the socket and, unless tcpAddress is empty, on that address; then the
// further lines given.
void writeServerSettings(const PostgresInstallation& installation,
                         const std::filesystem::path& data, const std::filesystem::path& socket,
                         int port, const std::string& tcpAddress,
                         const std::string& moreSettings = "");

// Replaces the copied cluster's pg_hba.conf with the given text.
void writeClientAuthentication(const PostgresInstallation& installation,
                               const std::filesystem::path& data, const std::string& text);

}  // namespace test_support
