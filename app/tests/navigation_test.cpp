/*
 * Checks how a URL is sorted by its path into loading, PDF, file, preview or printing. For PDF and
 * file the decision also returns path and query as the target, for the rest the target is empty.
 * Each decision receives a Durchlassziel, which can let one matching target load normally a single
 * time. The last test covers splitting a URL into its parts.
 */
#include "app/navigation.hpp"

#include <gtest/gtest.h>

namespace {

using app::Navigationsaktion;

TEST(Navigation, RoutingtabelleNachPfad) {
  struct Fall {
    const char* url;
    Navigationsaktion aktion;
    const char* ziel;
  };
  // Paths must match exactly: a trailing slash or a capital letter turns a file into an ordinary
  // page. In the target the fragment is dropped, while percent escapes and even an empty query's
  // "?" stay.
  const Fall faelle[] = {
      {"http://127.0.0.1:8765/", Navigationsaktion::Laden, ""},
      {"http://127.0.0.1:8765/urkunden/pdf/", Navigationsaktion::Laden, ""},
      {"http://127.0.0.1:8765/urkunden/pdf/ehren?klasse=5a&x=%C3%A4", Navigationsaktion::Pdf,
       "/urkunden/pdf/ehren?klasse=5a&x=%C3%A4"},
      {"http://127.0.0.1:8765/urkunden/probedruck/sieger", Navigationsaktion::Pdf, "/urkunden/probedruck/sieger"},
      {"http://127.0.0.1:8765/ergebnisbericht/export.csv?klasse=5#oben", Navigationsaktion::Datei,
       "/ergebnisbericht/export.csv?klasse=5"},
      {"http://127.0.0.1:8765/ergebnisbericht/export.xlsx?", Navigationsaktion::Datei, "/ergebnisbericht/export.xlsx?"},
      {"http://127.0.0.1:8765/fehlerprotokoll/herunterladen", Navigationsaktion::Datei,
       "/fehlerprotokoll/herunterladen"},
      {"http://127.0.0.1:8765/ergebnisbericht/export.csv/", Navigationsaktion::Laden, ""},
      {"http://127.0.0.1:8765/Ergebnisbericht/export.csv", Navigationsaktion::Laden, ""},
      {"http://127.0.0.1:8765/__vorschau__", Navigationsaktion::Vorschau, ""},
      {"http://127.0.0.1:8765/__vorschau__/", Navigationsaktion::Laden, ""},
      // Nur der Pfad zaehlt, auch bei einem fremden Rechner.
      {"https://beispiel.example:444/__drucken__?a=1", Navigationsaktion::Drucken, ""},
      {"http://127.0.0.1:8765/veranstaltungen/3/export", Navigationsaktion::Laden, ""},
      {"http://127.0.0.1:8765", Navigationsaktion::Laden, ""},
      {"about:blank", Navigationsaktion::Laden, ""},
      {"kein Verweis", Navigationsaktion::Laden, ""},
  };
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.url);
    // Fresh for each case, so nothing let through earlier can influence the decision.
    app::Durchlassziel durchlass;
    const auto entscheid = app::entscheide_navigation(fall.url, durchlass);
    EXPECT_EQ(entscheid.aktion, fall.aktion);
    EXPECT_EQ(entscheid.ziel, fall.ziel);
  }
}

TEST(Navigation, DurchlasszielGiltGenauEinmal) {
  app::Durchlassziel durchlass;
  const char* url = "http://127.0.0.1:8765/urkunden/pdf/teilnahme?id=4";
  // id=5 differs from the URL's id=4, so the PDF rule still applies. After the matching target is
  // set, the first decision loads and uses it up, and the second is a PDF again.
  durchlass.setze("/urkunden/pdf/teilnahme?id=5");
  EXPECT_EQ(app::entscheide_navigation(url, durchlass).aktion, Navigationsaktion::Pdf);
  durchlass.setze("/urkunden/pdf/teilnahme?id=4");
  EXPECT_EQ(app::entscheide_navigation(url, durchlass).aktion, Navigationsaktion::Laden);
  EXPECT_EQ(app::entscheide_navigation(url, durchlass).aktion, Navigationsaktion::Pdf);
}

TEST(Navigation, ZerlegeUrl) {
  // The scheme is lowered, the port stays with the host, a missing path becomes "/" and the
  // fragment is not part of the query.
  const auto url = app::zerlege_url("HTTP://127.0.0.1:8765?x#y");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->schema, "http");
  EXPECT_EQ(url->host, "127.0.0.1:8765");
  EXPECT_EQ(url->pfad, "/");
  EXPECT_EQ(url->suche, "x");
  // Refused are an empty host, a scheme starting with a digit and a bare path. "about:blank" has
  // no host but is accepted.
  EXPECT_FALSE(app::zerlege_url("http://"));
  EXPECT_FALSE(app::zerlege_url("1http://a/"));
  EXPECT_FALSE(app::zerlege_url("/nur/pfad"));
  EXPECT_EQ(app::zerlege_url("about:blank")->pfad, "blank");
}

}  // namespace
