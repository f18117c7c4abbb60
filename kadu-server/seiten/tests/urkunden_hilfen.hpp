/*
 * Gives a test its own data folder with one event in it and a server running on that data. SetUp
 * creates them in this order, and the accessors need both id_ and server_, so they work only
 * between SetUp and TearDown. Requests go over HTTP, while version() reads the server's state
 * directly.
 */
#pragma once

// Gemeinsames der Urkundentests: eine aktive Veranstaltung mit echter Datenbank,
// ein Server darauf, der Hauptrechner und ein anderes Geraet (127.0.0.2).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "kadu-server/tests/rahmen_hilfen.hpp"
#include "testhilfen/seitenclient.hpp"

namespace urkunden_test {

class MitServer : public rahmen_test::Datenordner {
 protected:
  void SetUp() override {
    rahmen_test::Datenordner::SetUp();
    id_ = veranstaltung("Sportfest", rahmen_test::SchluesselA);
    server_ = std::make_unique<rahmen_test::Testserver>(bauen());
  }
  void TearDown() override {
    // The server must go first, while the folder it works on still exists.
    server_.reset();
    rahmen_test::Datenordner::TearDown();
  }

  std::filesystem::path ereignisordner() const { return kadu_daten::veranstaltungs_pfade(ablage(), id_)->ordner; }
  std::uint64_t version() const { return server_->zustand().vorschau.lesen().version; }
  testclient::Seitenclient hauptrechner() const { return testclient::Seitenclient(server_->port()); }
  testclient::Seitenclient tablet() const { return testclient::Seitenclient(server_->port(), "127.0.0.2"); }

  std::string id_;
  std::unique_ptr<rahmen_test::Testserver> server_;
};

}  // namespace urkunden_test
