// Writes generated UMF messages, one a line, to standard output: realistic
// entity records of 200 to 2,000 bytes with names, addresses, numbers and
// attributes, lower-case markup so that the sender upper-cases it.
//   gen_umf <count> [seed]

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

const char* const kFirst[] = {"john", "maria", "wei", "ahmed", "olga", "pierre", "sofia", "kenji", "amara", "liam"};
const char* const kLast[] = {"smith", "garcia", "chen", "hassan", "ivanova", "dubois", "rossi", "tanaka", "okafor",
                             "murphy"};
const char* const kCity[] = {"springfield", "rivertown", "lakeside", "hillcrest", "northgate", "eastwood"};
const char* const kStreet[] = {"main st", "oak ave", "elm rd", "pine ln", "maple dr", "cedar blvd"};

std::string message(std::mt19937& random, unsigned id) {
  // Taking each list by reference keeps its array type, so sizeof gives its element count.
  auto pick = [&](const auto& list) { return list[random() % (sizeof list / sizeof list[0])]; };
  // The id becomes the account number. Since main retries a rejected draw with the same id, the
  // kept records carry 0 to count - 1 in order.
  std::string m = "<umf_entity><dsrc_code>crm</dsrc_code><dsrc_acct>" + std::to_string(id) +
                  "</dsrc_acct><load_id>bench</load_id>";
  // Each record has 1 to 3 names, 0 to 3 addresses, 0 to 4 numbers and 0 to 5 attributes.
  const unsigned names = 1 + random() % 3;
  for (unsigned i = 0; i < names; ++i) {
    m += "<name type='m'><first_name>" + std::string(pick(kFirst)) + "</first_name><last_name>" + pick(kLast) +
         "</last_name></name>";
  }
  const unsigned addresses = random() % 4;
  for (unsigned i = 0; i < addresses; ++i) {
    // Street numbers run from 1 to 9999 and postal codes from 10000 to 99998.
    m += "<address type='h'><addr1>" + std::to_string(1 + random() % 9999) + " " + pick(kStreet) +
         "</addr1><city>" + pick(kCity) + "</city><postal_code>" + std::to_string(10000 + random() % 89999) +
         "</postal_code><country_code>us</country_code></address>";
  }
  const unsigned numbers = random() % 5;
  for (unsigned i = 0; i < numbers; ++i) {
    m += "<number type='ph'><num_value>555-" + std::to_string(1000 + random() % 8999) + "</num_value></number>";
  }
  const unsigned attributes = random() % 6;
  for (unsigned i = 0; i < attributes; ++i) {
    // Years run from 1940 to 1999, months from 01 to 09 and days from 10 to 19.
    m += "<attribute type='dob'><attr_value>19" + std::to_string(40 + random() % 60) + "-0" +
         std::to_string(1 + random() % 9) + "-1" + std::to_string(random() % 10) + "</attr_value></attribute>";
  }
  m += "</umf_entity>";
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gen_umf <count> [seed]\n");
    return 2;
  }
  // A count that is not a number parses as 0 and writes nothing.
  const unsigned long count = std::strtoul(argv[1], nullptr, 10);
  // A fixed seed, 42 by default, makes the same messages on every run.
  std::mt19937 random(argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 42u);
  for (unsigned long i = 0; i < count;) {
    const std::string m = message(random, static_cast<unsigned>(i));
    // A message outside 200 to 2,000 bytes is dropped without advancing i, so exactly count
    // messages are written.
    if (m.size() < 200 || m.size() > 2000) continue;  // keep to the size band
    std::fwrite(m.data(), 1, m.size(), stdout);
    std::fputc('\n', stdout);
    ++i;
  }
  return 0;
}
