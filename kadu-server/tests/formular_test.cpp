/*
 * Exercises the reading of forms from raw requests: URL-encoded pairs from query or body, and
 * multipart bodies with files. The two paths fail differently. formular_lesen hands back a
 * finished error response with status 413 or 415, whereas multipart_lesen and multipart_formular
 * return what they could read and report a cut through vollstaendig. The helper roh builds the
 * request and multipart the body, so a test can vary type, size flag and content independently.
 */
#include "kadu-server/formular.hpp"

#include <gtest/gtest.h>

namespace {

using kadu_server::Formularpaare;

// zu_gross is set by hand and independent of the length of koerper, so a test can claim an
// oversized request with a tiny body. Without typ there is no Content-Type header at all.
http_adapter::Anfrage roh(std::string methode, std::string ziel, std::optional<std::string> typ, std::string koerper,
                          bool zu_gross = false) {
  http_adapter::Anfrage a;
  a.methode = std::move(methode);
  a.ziel = std::move(ziel);
  if (typ) a.kopfzeilen.push_back({"Content-Type", *typ});
  a.koerper = std::move(koerper);
  a.koerper_zu_gross = zu_gross;
  return a;
}

// One string covers the rules of the pair format: "+" is a space, hex digits may be lower case,
// "&&" adds no pair, "=leer" keeps its empty name and "d" gets an empty value. A broken escape
// such as %ZZ stays as written, while %FF decodes to an invalid byte and turns into U+FFFD. The
// repeated "a" stays a second pair in its place.
TEST(Formular, LiestUrlKodiertePaare) {
  EXPECT_EQ(kadu_server::paare_lesen("a=1&b=x+y&c=%C3%a4&&=leer&d&e=%ZZ&f=%FF&a=2"),
            (Formularpaare{{"a", "1"},
                           {"b", "x y"},
                           {"c", "\xC3\xA4"},
                           {"", "leer"},
                           {"d", ""},
                           {"e", "%ZZ"},
                           {"f", "\xEF\xBF\xBD"},
                           {"a", "2"}}));
  // Empty input is a valid form without fields, not a failure.
  EXPECT_EQ(kadu_server::paare_lesen(""), Formularpaare{});
}

// Hoechstens FormularFelderHoechstens Felder, im Suchteil, im URL-kodierten und im
// multipart-Koerper; leere Stuecke zwischen zwei "&" zaehlen nicht.
TEST(Formular, LiestHoechstensDieGrenzeAnFeldern) {
  using kadu_server::FormularFelderHoechstens;
  const auto paare = [](std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += "a=b&";
    return text;
  };
  // The extra "&" only add empty pieces, so this text sits exactly on the limit although it has
  // 100 more separators.
  const std::string genug = paare(FormularFelderHoechstens) + std::string(100, '&');
  const std::string zu_viele = paare(FormularFelderHoechstens + 1);
  // value_or turns a failure into an empty list, so a wrong refusal shows up as size 0 instead of
  // an access to a missing value.
  EXPECT_EQ(kadu_server::paare_lesen(genug).value_or(Formularpaare{}).size(), FormularFelderHoechstens);
  EXPECT_FALSE(kadu_server::paare_lesen(zu_viele).has_value());

  auto post = roh("POST", "/x", "application/x-www-form-urlencoded", zu_viele);
  auto get = roh("GET", "/x?" + zu_viele, std::nullopt, "");
  for (const auto* anfrage : {&post, &get}) {
    auto gelesen = kadu_server::formular_lesen(kadu_server::Anfrage(*anfrage));
    ASSERT_FALSE(gelesen.has_value());
    EXPECT_EQ(gelesen.error().status, 413u);
    EXPECT_NE(gelesen.error().koerper.daten().find(kadu_server::ZuVieleFelderText), std::string::npos)
        << gelesen.error().koerper.daten();
  }
  // suchparameter has no error to return; over the limit it gives no parameters at all rather than
  // the first ones.
  EXPECT_TRUE(kadu_server::suchparameter(kadu_server::Anfrage(get)).empty());

  std::string teile = "--XyZ";
  // The loop runs to the limit inclusive and so adds one part too many. Each part has an empty
  // header block and the content "w"; it counts as a field even without a name. The body is closed
  // properly below, so only the limit can make it incomplete.
  for (std::size_t i = 0; i <= FormularFelderHoechstens; ++i) teile += "\r\n\r\nw\r\n--XyZ";
  auto multipart = roh("POST", "/x", "multipart/form-data; boundary=XyZ", teile + "--\r\n");
  const auto daten = kadu_server::multipart_lesen(kadu_server::Anfrage(multipart));
  EXPECT_EQ(daten.felder.size(), FormularFelderHoechstens);
  EXPECT_FALSE(daten.vollstaendig);
}

TEST(Formular, UrlKodiertesFormularLehntFalschenTypUndUebergroesseAb) {
  auto get = roh("GET", "/x?klasse=5a", std::nullopt, "");
  EXPECT_EQ(kadu_server::formular_lesen(kadu_server::Anfrage(get)), (Formularpaare{{"klasse", "5a"}}));

  // For POST only the body counts: q=1 from the query must not appear. The charset parameter after
  // the type does no harm.
  auto post = roh("POST", "/x?q=1", "application/x-www-form-urlencoded; charset=UTF-8", "a=1");
  EXPECT_EQ(kadu_server::formular_lesen(kadu_server::Anfrage(post)), (Formularpaare{{"a", "1"}}));

  auto ohne_typ = roh("POST", "/x", std::nullopt, "a=1");
  auto json = roh("POST", "/x", "application/json", "{}");
  // The body is three bytes long; the flag alone has to lead to 413, although the type is right.
  auto gross = roh("POST", "/x", "application/x-www-form-urlencoded", "a=1", true);
  struct Fall {
    const http_adapter::Anfrage* anfrage;
    unsigned status;
  };
  for (auto [anfrage, status] : {Fall{&ohne_typ, 415}, Fall{&json, 415}, Fall{&gross, 413}}) {
    auto gelesen = kadu_server::formular_lesen(kadu_server::Anfrage(*anfrage));
    ASSERT_FALSE(gelesen.has_value());
    EXPECT_EQ(gelesen.error().status, status);
  }
  // Ueber der Grenze der Route: eine deutsche Seite, kein nackter Text.
  const auto zu_gross = kadu_server::formular_lesen(kadu_server::Anfrage(gross));
  ASSERT_NE(zu_gross.error().kopf("content-type"), nullptr);
  EXPECT_EQ(*zu_gross.error().kopf("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(zu_gross.error().koerper.daten().find("Die Anfrage ist zu groß."), std::string::npos);
}

// Joins complete parts, each with its own headers, blank line and content, into a closed body. The
// line break added after each part belongs to the next delimiter and must not show up in the
// content.
std::string multipart(std::initializer_list<std::string> teile, std::string_view grenze = "XyZ") {
  std::string text = "Vorspann wird uebergangen\r\n";
  for (const auto& t : teile) text += "--" + std::string(grenze) + "\r\n" + t + "\r\n";
  return text + "--" + std::string(grenze) + "--\r\n";
}

TEST(Formular, MultipartBehaeltFelderUndDateienInIhrerReihenfolge) {
  // The name of a file decides the sorting, not its content: the parts with filename or filename*
  // become files, even with an empty name, and the other two become fields. The third part ends in
  // "--XY" after a line break, which starts like the delimiter "--XyZ" and departs at the "y"; it
  // has to remain part of the file.
  std::string koerper = multipart({
      "Content-Disposition: form-data; name=\"a\"\r\n\r\neins",
      "Content-Disposition: form-data; name=\"a\"\r\n\r\nzwei\r\nZeilen",
      "Content-Disposition: form-data; name=\"datei\"; filename=\"b.zip\"\r\nContent-Type: application/zip\r\n\r\nPK\x03\x04\r\n--XY",
      "Content-Disposition: form-data; name=\"leer\"; filename=\"\"\r\nContent-Type: application/octet-stream\r\n\r\n",
      "Content-Disposition: form-data; name=\"umlaut\"; filename*=UTF-8''M%C3%BCller.png\r\n\r\nbild",
  });
  // The type in mixed case and the quoted boundary must be understood like their plain forms.
  auto anfrage = roh("POST", "/x", "Multipart/Form-Data; boundary=\"XyZ\"", koerper);
  auto daten = kadu_server::multipart_lesen(kadu_server::Anfrage(anfrage));
  EXPECT_EQ(daten.felder, (Formularpaare{{"a", "eins"}, {"a", "zwei\r\nZeilen"}}));
  ASSERT_EQ(daten.dateien.size(), 3u);
  EXPECT_EQ(daten.dateien[0].feldname, "datei");
  EXPECT_EQ(daten.dateien[0].dateiname, "b.zip");
  EXPECT_EQ(daten.dateien[0].inhalt, std::string("PK\x03\x04\r\n--XY"));
  EXPECT_EQ(daten.dateien[1].feldname, "leer");
  EXPECT_EQ(daten.dateien[1].dateiname, "");
  EXPECT_EQ(daten.dateien[1].inhalt, "");
  EXPECT_EQ(daten.dateien[2].dateiname, "M\xC3\xBCller.png");
}

TEST(Formular, MultipartFormularNimmtNurDieErsteDateiDesGesuchtenFelds) {
  // Only "erste.zip" may survive: the file of another field and the second file of the wanted
  // field are dropped. The text field between them is kept all the same.
  std::string koerper = multipart({
      "Content-Disposition: form-data; name=\"andere\"; filename=\"x\"\r\n\r\nx",
      "Content-Disposition: form-data; name=\"zip_datei\"; filename=\"erste.zip\"\r\n\r\n1",
      "Content-Disposition: form-data; name=\"bestaetigung\"\r\n\r\nwiederherstellen",
      "Content-Disposition: form-data; name=\"zip_datei\"; filename=\"zweite.zip\"\r\n\r\n2",
  });
  auto anfrage = roh("POST", "/x", "multipart/form-data; boundary=XyZ", koerper);
  auto formular = kadu_server::multipart_formular(kadu_server::Anfrage(anfrage), "zip_datei");
  EXPECT_EQ(formular.felder, (Formularpaare{{"bestaetigung", "wiederherstellen"}}));
  ASSERT_TRUE(formular.datei.has_value());
  EXPECT_EQ(formular.datei->dateiname, "erste.zip");
  EXPECT_EQ(formular.datei->inhalt, "1");
}

TEST(Formular, MultipartScheitertNieUndBehaeltWasVorDemFehlerKam) {
  // Ueber der Grenze abgeschnitten: das Feld davor bleibt, die Datei fehlt.
  std::string voll = multipart({
      "Content-Disposition: form-data; name=\"bestaetigung\"\r\n\r\nja",
      "Content-Disposition: form-data; name=\"zip_datei\"; filename=\"a.zip\"\r\n\r\n" + std::string(100, 'z'),
  });
  // After the 100 "z" come 11 bytes of line break and closing delimiter. Cutting 60 bytes thus
  // also takes 49 "z" and leaves 51 without an end, and such a partial file must not be handed
  // out.
  auto abgeschnitten = roh("POST", "/x", "multipart/form-data; boundary=XyZ", voll.substr(0, voll.size() - 60), true);
  auto formular = kadu_server::multipart_formular(kadu_server::Anfrage(abgeschnitten), "zip_datei");
  EXPECT_EQ(formular.felder, (Formularpaare{{"bestaetigung", "ja"}}));
  EXPECT_FALSE(formular.datei.has_value());
  EXPECT_FALSE(formular.vollstaendig);
  auto ganz = roh("POST", "/x", "multipart/form-data; boundary=XyZ", voll);
  EXPECT_TRUE(kadu_server::multipart_formular(kadu_server::Anfrage(ganz), "zip_datei").vollstaendig);

  auto ohne_grenze = roh("POST", "/x", "multipart/form-data", voll);
  auto json = roh("POST", "/x", "application/json", "{\"a\": 1}");
  auto url = roh("POST", "/x", "application/x-www-form-urlencoded", "bestaetigung=ja&sicherung=a.zip");
  auto daten = kadu_server::multipart_lesen(kadu_server::Anfrage(ohne_grenze));
  EXPECT_TRUE(daten.felder.empty() && daten.dateien.empty());
  daten = kadu_server::multipart_lesen(kadu_server::Anfrage(json));
  EXPECT_TRUE(daten.felder.empty() && daten.dateien.empty());
  // multipart_formular also accepts a URL-encoded body and returns its pairs as fields;
  // multipart_lesen gives nothing for JSON or a missing boundary.
  auto url_formular = kadu_server::multipart_formular(kadu_server::Anfrage(url), "");
  EXPECT_EQ(url_formular.felder, (Formularpaare{{"bestaetigung", "ja"}, {"sicherung", "a.zip"}}));
  EXPECT_FALSE(url_formular.datei.has_value());
}

// Die Grenze eines Browsers ist lang (hier 40 Bytes): sie muss unversehrt ankommen.
TEST(Formular, MultipartMitLangerGrenzeWieVomBrowser) {
  const std::string grenze = "----WebKitFormBoundary7MA4YWxkTrZu0gWabc";
  ASSERT_EQ(grenze.size(), 40u);
  // Built by hand without the preamble of the helper, so the body starts directly with the
  // delimiter. The boundary brings four hyphens of its own, which makes six at the start of each
  // delimiter line.
  const std::string koerper = "--" + grenze + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\neins\r\n--" + grenze +
                              "\r\nContent-Disposition: form-data; name=\"datei\"; filename=\"x.csv\"\r\n\r\n1;2\r\n--" +
                              grenze + "--\r\n";
  auto anfrage = roh("POST", "/x", "multipart/form-data; boundary=" + grenze, koerper);
  auto formular = kadu_server::multipart_formular(kadu_server::Anfrage(anfrage), "datei");
  EXPECT_EQ(formular.felder, (Formularpaare{{"a", "eins"}}));
  ASSERT_TRUE(formular.datei.has_value());
  EXPECT_EQ(formular.datei->inhalt, "1;2");
  EXPECT_TRUE(formular.vollstaendig);
}

}  // namespace
