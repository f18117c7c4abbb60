#include "kadu-server/download.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Download, ContentDispositionJeDateiname) {
  struct Fall {
    std::string name;
    std::string wert;
  };
  const Fall faelle[] = {
      {"Urkunden-5a.pdf", "attachment; filename=Urkunden-5a.pdf"},
      {"Urkunden Klasse 5a.pdf", "attachment; filename=\"Urkunden Klasse 5a.pdf\""},
      {"Ehrenurkunde M\xC3\xBCller.pdf",
       "attachment; filename=\"Ehrenurkunde Muller.pdf\"; filename*=UTF-8''Ehrenurkunde%20M%C3%BCller.pdf"},
      {"a\"b\\c", "attachment; filename=\"a\\\"b\\\\c\""},
      {"", "attachment; filename=\"\""},
      // Ohne ASCII-Grundzeichen bleibt eine leere Ersatzform.
      {"\xC3\x9F\xE2\x82\xAC", "attachment; filename=\"\"; filename*=UTF-8''%C3%9F%E2%82%AC"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    auto antwort = kadu_server::download_antwort("inhalt", "application/pdf", f.name);
    ASSERT_EQ(antwort.kopfzeilen.size(), 3u);
    EXPECT_EQ(antwort.kopfzeilen[0].name, "content-type");
    EXPECT_EQ(antwort.kopfzeilen[0].wert, "application/pdf");
    EXPECT_EQ(antwort.kopfzeilen[1].name, "cache-control");
    EXPECT_EQ(antwort.kopfzeilen[1].wert, "no-cache");
    EXPECT_EQ(antwort.kopfzeilen[2].name, "content-disposition");
    EXPECT_EQ(antwort.kopfzeilen[2].wert, f.wert);
    EXPECT_EQ(antwort.koerper.daten(), "inhalt");
  }
}

TEST(Download, SteuerzeichenImNamenLassenContentDispositionWeg) {
  for (std::string_view name : {"a\nb.pdf", "a\x7F.pdf", "M\xC3\xBC\rller.pdf"}) {
    auto antwort = kadu_server::download_antwort("x", "text/csv; charset=utf-8", name);
    EXPECT_EQ(antwort.status, 200u);
    EXPECT_EQ(antwort.kopf("content-disposition"), nullptr);
    ASSERT_NE(antwort.kopf("content-type"), nullptr);
  }
  // Ein Tab ist erlaubt und steht in Anfuehrungszeichen.
  EXPECT_EQ(*kadu_server::download_antwort("x", "text/plain", "a\tb").kopf("content-disposition"),
            "attachment; filename=\"a\tb\"");
}

}  // namespace
