// Eine Anfrage, die schon unterwegs ist, wenn die Lehrkraft den Zugang wegnimmt: Kopf
// durch die Tore ("100 Continue"), die halbe Last gesendet, dann am Hauptrechner ueber
// die echten Seiten Zugriff aus, eine neue PIN oder ein neuer Stand des Schalters. Der
// Rest kommt danach: dieselbe Antwort wie fuer eine neue Anfrage, und nichts ist
// geschrieben. Der Hauptrechner selbst wird nie abgewiesen.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

#include "kadu-server/seiten/tests/erfassung_hilfen.hpp"
#include "kadu-server/zugang.hpp"
#include "testhilfen/testclient.hpp"

namespace erfassung_test {
namespace {

using testclient::Paare;

// Kopf mit "Expect: 100-continue" und die erste Haelfte des Koerpers; das "100 Continue"
// heisst: der Kopf kam durch alle Tore, der Koerper wird gelesen.
class Unterwegs {
 public:
  // Sends the header and waits for the interim answer before any byte of the body. The connection
  // then stays open between this constructor and fertig(), and in that gap the test changes the
  // access.
  Unterwegs(std::uint16_t port, const char* quelle, const std::string& ziel, const std::string& cookie,
            std::string_view inhaltstyp, std::string koerper)
      : verbindung_(port, quelle), koerper_(std::move(koerper)) {
    // Content-Length counts the whole body although only half of it follows here, so the server
    // has to wait for the rest before the request is complete.
    std::string kopf = "POST " + ziel + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\nContent-Type: " + std::string(inhaltstyp) +
                       "\r\nContent-Length: " + std::to_string(koerper_.size()) + "\r\nExpect: 100-continue\r\n";
    // Without a cookie the line is left out altogether instead of being sent empty.
    if (!cookie.empty()) kopf += "Cookie: " + cookie + "\r\n";
    verbindung_.senden(kopf + "\r\n");
    weiter_ = verbindung_.lesen();
    // Integer division cuts the body, and fertig() uses the same cut, so no byte is lost or
    // doubled: 37 bytes go out as 18 and then 19. With an answer other than 100 the body stays
    // unsent.
    if (weiter_.status == 100) verbindung_.senden(std::string_view(koerper_).substr(0, koerper_.size() / 2));
  }
  const testclient::Antwort& zwischenantwort() const { return weiter_; }
  // Meant to be called once, after a 100; a second call would send the second half again, beyond
  // the announced length.
  testclient::Antwort fertig() {
    verbindung_.senden(std::string_view(koerper_).substr(koerper_.size() / 2));
    return verbindung_.lesen();
  }

 private:
  testclient::Verbindung verbindung_;
  // Kept as a member because fertig() still needs the second half after the constructor has
  // returned.
  std::string koerper_;
  testclient::Antwort weiter_;
};

// The fixture stores a single result of 12.3, which the requests of the test try to replace by
// 9.9.
class ZugangUnterwegs : public Erfassungsfest {
 protected:
  void SetUp() override {
    Erfassungsfest::SetUp();
    riege_ = riege(disziplin(kadu_kern::Wertungssystem::wettkampf, "sprint_50m_w_9_12", "W"), 4);
    teilnahme_ = teilnahme(schueler("Müller", "Anna"), riege_, 12.3);
  }
  // ASSERT_EQ leaves only this helper when it fails, the calling test runs on. The redirect 302 is
  // the sign that the page accepted the form.
  void hauptrechner_post(const char* pfad, const Paare& formular) {
    const auto antwort = client().post(pfad, formular);
    ASSERT_EQ(antwort.status, 302) << antwort;
  }
  std::int64_t riege_ = 0, teilnahme_ = 0;
};

// The cases share one server and one database. Each restores the starting state, holds a request
// half sent, changes the access and then compares both the answer and the stored row.
TEST_F(ZugangUnterwegs, WasDieLehrkraftWegnimmtGiltAuchFuerAnfragenUnterwegs) {
  const std::string tid = std::to_string(teilnahme_);
  const std::string seite = "/erfassung/riege/" + std::to_string(riege_);
  const std::string autosave = R"({"teilnahme_id": ")" + tid + R"(", "wert": "9,9"})";
  const std::string formular =
      testclient::formular_kodieren({{"veranstaltungs_id", veranstaltungs_id()},
                                     {"leistung_" + tid, "9,9"},
                                     {"leistung_orig_" + tid, "12,3"},
                                     {"aktion", "speichern"}});
  // Posting the switch without its field netzwerkzugriff_erlaubt turns the access off; with the
  // value "an" it turns it on.
  const auto aus = [this] { hauptrechner_post("/veranstaltung/netzwerkzugriff/umschalten", {}); };
  const auto neue_pin = [this] { hauptrechner_post("/veranstaltung/netzwerk-pin/setzen", {{"pin", "654321"}}); };
  // At the end access is on again and the PIN is unchanged, yet the 401 is expected: a login from
  // before the switching no longer counts.
  const auto neuer_stand = [this] {
    hauptrechner_post("/veranstaltung/netzwerkzugriff/umschalten", {});
    hauptrechner_post("/veranstaltung/netzwerkzugriff/umschalten", {{"netzwerkzugriff_erlaubt", "an"}});
  };
  enum class Art { Autosave, Formular };
  struct Fall {
    const char* name;
    const char* quelle;
    Art art;
    std::function<void()> wegnehmen;
    int status;
    std::function<void(const testclient::Antwort&)> pruefen;
  };
  const auto gesperrt_json = [](const testclient::Antwort& a) {
    EXPECT_EQ(json_von(a), (nlohmann::json{{"fehler", std::string(kadu_server::GesperrtText)}, {"ok", false}})) << a;
  };
  // A script cannot show a redirected page, so the JSON answer names the PIN page in a field,
  // where the form gets a redirect.
  const auto pin_json = [](const testclient::Antwort& a) {
    EXPECT_EQ(json_von(a), (nlohmann::json{{"fehler", std::string(kadu_server::PinErforderlichText)},
                                           {"ok", false},
                                           {"pin_seite", "/netzwerk-pin"}}))
        << a;
  };
  const auto gesperrt_seite = [](const testclient::Antwort& a) {
    EXPECT_TRUE(enthaelt(a, "Zugriff gesperrt")) << a;
  };
  const auto pin_seite = [&seite](const testclient::Antwort& a) {
    EXPECT_EQ(a.feld("location"), "/netzwerk-pin?naechste=" + seite) << a;
  };
  // Nothing to examine in the answer itself; for status 200 the loop checks the stored value.
  const auto gespeichert = [](const testclient::Antwort&) {};
  const Fall faelle[] = {
      {"Autosave, Zugriff aus", "127.0.0.2", Art::Autosave, aus, 403, gesperrt_json},
      {"Autosave, neue PIN", "127.0.0.2", Art::Autosave, neue_pin, 401, pin_json},
      {"Autosave, Zugriff aus und wieder an", "127.0.0.2", Art::Autosave, neuer_stand, 401, pin_json},
      {"Formular, Zugriff aus", "127.0.0.2", Art::Formular, aus, 403, gesperrt_seite},
      {"Formular, neue PIN", "127.0.0.2", Art::Formular, neue_pin, 302, pin_seite},
      {"Hauptrechner, Zugriff aus", "127.0.0.1", Art::Autosave, aus, 200, gespeichert},
      {"Hauptrechner, neue PIN", "127.0.0.1", Art::Formular, neue_pin, 200, gespeichert},
  };
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.name);
    // The main computer's cases do write 9.9, and earlier cases leave access off or the PIN at
    // 654321. Without these four steps the next login and the comparison with 12.3 would fail.
    sql("UPDATE teilnahme SET leistung = 12.3");
    sql("DELETE FROM aenderungsverlauf");
    hauptrechner_post("/veranstaltung/netzwerkzugriff/umschalten", {{"netzwerkzugriff_erlaubt", "an"}});
    hauptrechner_post("/veranstaltung/netzwerk-pin/setzen", {{"pin", "123456"}});
    auto geraet = client(fall.quelle);
    if (std::string_view(fall.quelle) != "127.0.0.1") {
      const auto angemeldet = geraet.post("/netzwerk-pin?naechste=" + seite, {{"pin", "123456"}});
      ASSERT_EQ(angemeldet.status, 302) << angemeldet;
      // Reading the page proves that the login works, so a later refusal can only come from what
      // is taken away below.
      const auto offen = geraet.get(seite);
      ASSERT_EQ(offen.status, 200) << offen;
    }

    const bool json = fall.art == Art::Autosave;
    // The raw connection carries the cookie of the logged-in client and comes from the same source
    // address, so the server sees the same device.
    Unterwegs unterwegs(server_port(), fall.quelle, json ? seite + "/autosave" : seite, geraet.cookie(),
                        json ? "application/json" : "application/x-www-form-urlencoded", json ? autosave : formular);
    // Without the 100 the request would have been stopped at its header, and the case would say
    // nothing about requests under way.
    ASSERT_EQ(unterwegs.zwischenantwort().status, 100) << unterwegs.zwischenantwort();
    fall.wegnehmen();
    const auto antwort = unterwegs.fertig();
    EXPECT_EQ(antwort.status, fall.status) << antwort;
    fall.pruefen(antwort);
    if (fall.status == 200) {
      EXPECT_EQ(zeile(teilnahme_).leistung, 9.9);
    } else {
      // The history was emptied at the start of the case, so an entry here could only stem from
      // the refused request.
      EXPECT_EQ(zeile(teilnahme_).leistung, 12.3);
      EXPECT_TRUE(verlauf().empty());
    }
  }
}

}  // namespace
}  // namespace erfassung_test
