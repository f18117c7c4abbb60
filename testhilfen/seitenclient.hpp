/*
 * Builds HTTP/1.1 requests as text and sends them to a server on loopback, keeping one cookie
 * between them. The GET, HEAD and POST helpers, and the one that follows a redirect, differ only
 * in target, header lines and body; they all end in `senden`, which adds the common headers and
 * opens a fresh connection per request through `anfrage`. The cookie is therefore the only state
 * that passes from one request to the next, so a login must run on the same client object as the
 * pages that need it.
 */
#pragma once

// Der Client fuer Seitentests: Methode, Pfad, Formular, JSON oder Upload, die
// Quelladresse (127.0.0.2 spielt ein anderes Geraet); das Sitzungscookie bleibt
// ueber die Anfragen erhalten. Eine Antwort laesst sich in eine Fehlermeldung
// streamen (`EXPECT_EQ(a.status, 200) << a;`): Status, Kopf und Koerper.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testhilfen/testclient.hpp"

namespace testclient {

// Stands in the namespace of `Antwort` so that argument-dependent lookup finds it when a test
// streams a response into a gtest message.
inline std::ostream& operator<<(std::ostream& aus, const Antwort& a) {
  aus << "\n--- Antwort ---\n" << a.statuszeile << "\n";
  for (const auto& [n, w] : a.kopf) aus << n << ": " << w << "\n";
  // A body of 6500 bytes prints its first 6000 and then "[... 500 Bytes mehr]".
  constexpr std::size_t Hoechstens = 6000;
  aus << "\n" << a.koerper.substr(0, Hoechstens);
  if (a.koerper.size() > Hoechstens) aus << "\n[... " << a.koerper.size() - Hoechstens << " Bytes mehr]";
  return aus << "\n---------------\n";
}

inline bool enthaelt(const Antwort& a, std::string_view teil) { return a.koerper.find(teil) != std::string::npos; }

using Paare = std::vector<std::pair<std::string, std::string>>;

struct Upload {
  std::string feld;
  std::string dateiname;
  std::string inhalt;
  std::string typ = "application/octet-stream";
};

// Prozentkodierung wie ein Browser fuer application/x-www-form-urlencoded.
inline std::string formular_kodieren(const Paare& paare) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  auto kodieren = [](std::string& ziel, std::string_view text) {
    for (char zeichen : text) {
      // Unsigned before the shift: a negative char would index outside `Hex`. The byte 0xC3 gives
      // 12 and 3, so "%C3".
      const auto c = static_cast<unsigned char>(zeichen);
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
          c == '_' || c == '*') {
        ziel += zeichen;
      } else if (c == ' ') {
        ziel += '+';
      } else {
        ziel += '%';
        ziel += Hex[c >> 4];
        ziel += Hex[c & 0x0F];
      }
    }
  };
  std::string text;
  for (const auto& [name, wert] : paare) {
    // Every pair writes at least its '=', so `text` is empty only before the first one, even if
    // that has an empty name.
    if (!text.empty()) text += '&';
    kodieren(text, name);
    text += '=';
    kodieren(text, wert);
  }
  return text;
}

class Seitenclient {
 public:
  explicit Seitenclient(std::uint16_t port, const char* quelle = "127.0.0.1") : port_(port), quelle_(quelle) {}

  Antwort get(std::string_view ziel) { return senden("GET", ziel, "", ""); }
  Antwort head(std::string_view ziel) { return senden("HEAD", ziel, "", ""); }
  Antwort post(std::string_view ziel, const Paare& formular = {}) {
    return senden("POST", ziel, "Content-Type: application/x-www-form-urlencoded\r\n", formular_kodieren(formular));
  }
  Antwort post_json(std::string_view ziel, std::string_view json) {
    return senden("POST", ziel, "Content-Type: application/json\r\n", json);
  }
  Antwort post_multipart(std::string_view ziel, const Paare& felder, const std::vector<Upload>& dateien = {}) {
    const std::string grenze = "----KaduTestgrenze7MA4YWxkTrZu0gW";
    std::string koerper;
    for (const auto& [name, wert] : felder) {
      koerper += "--" + grenze + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + wert + "\r\n";
    }
    for (const auto& d : dateien) {
      koerper += "--" + grenze + "\r\nContent-Disposition: form-data; name=\"" + d.feld + "\"; filename=\"" +
                 d.dateiname + "\"\r\nContent-Type: " + d.typ + "\r\n\r\n" + d.inhalt + "\r\n";
    }
    // The closing delimiter carries two extra hyphens; with no fields and no files it is the whole
    // body.
    koerper += "--" + grenze + "--\r\n";
    return senden("POST", ziel, "Content-Type: multipart/form-data; boundary=" + grenze + "\r\n", koerper);
  }

  // Eine Anfrage mit eigenen Kopfzeilen (je mit "\r\n" abgeschlossen).
  Antwort senden(std::string_view methode, std::string_view ziel, std::string_view kopf, std::string_view koerper) {
    std::string text = std::string(methode) + " " + std::string(ziel) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                       std::to_string(port_) + "\r\nConnection: close\r\n" + std::string(kopf);
    if (!cookie_.empty()) text += "Cookie: " + cookie_ + "\r\n";
    // Also sent as 0 for an empty POST, so the server knows that no body follows.
    if (methode != "GET" && methode != "HEAD") text += "Content-Length: " + std::to_string(koerper.size()) + "\r\n";
    text += "\r\n";
    text += koerper;
    // A HEAD response may announce a length without sending a body; the flag keeps `lesen` from
    // waiting for those bytes.
    Antwort a = anfrage(port_, text, quelle_, methode == "HEAD");
    // Keeps only the name and value of the first Set-Cookie: "sid=abc; Path=/" becomes "sid=abc".
    // A response without that header leaves the stored cookie alone.
    if (auto gesetzt = a.feld("set-cookie")) cookie_ = gesetzt->substr(0, gesetzt->find(';'));
    return a;
  }

  // Folgt der Location einer Weiterleitung mit GET (ohne Fragment, wie ein Browser).
  Antwort folgen(const Antwort& weiterleitung) {
    auto ziel = weiterleitung.feld("location");
    // Only the header decides here, the status is not looked at.
    if (!ziel) throw std::runtime_error("keine Weiterleitung");
    return get(ziel->substr(0, ziel->find('#')));
  }

  const std::string& cookie() const { return cookie_; }

 private:
  std::uint16_t port_;
  // Not a copy: the string passed in must outlive the client, as a literal does.
  const char* quelle_;
  std::string cookie_;
};

}  // namespace testclient
