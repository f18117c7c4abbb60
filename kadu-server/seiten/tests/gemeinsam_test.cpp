// Was mehrere Seitenfamilien teilen, ohne HTTP.
#include "kadu-server/seiten/gemeinsam.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Accepts application/json and a type with the +json suffix under application, ignoring case,
// outer blanks and parameters, while near misses, control bytes, non-ASCII letters and a null
// pointer are refused.
TEST(Gemeinsam, NurJsonInhaltstypen) {
  using kadu_server::seiten::ist_json_inhaltstyp;
  for (const std::string ja : {"application/json", " Application/JSON ; charset=utf-8", "application/vnd.kadu+json"}) {
    EXPECT_TRUE(ist_json_inhaltstyp(&ja)) << ja;
  }
  for (const std::string nein : {"", "text/plain", "application/jsonx", "text/x+json", "application/json\x01",
                                 "application/j\xc3\xa4son"}) {
    EXPECT_FALSE(ist_json_inhaltstyp(&nein)) << nein;
  }
  EXPECT_FALSE(ist_json_inhaltstyp(nullptr));
}

}  // namespace
