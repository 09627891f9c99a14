/*
 * Pins the exact JSON text of the answer records. Each test fills records, runs them through
 * to_json and dump, and compares the result with literal text, so a renamed, moved or dropped key
 * fails here. Default-built records show what an empty value looks like: empty text, 0, false,
 * null or an empty list. The remaining tests cover nesting, counts too large for a double and text
 * that is not UTF-8.
 */
#include "main/answers.h"

#include <gtest/gtest.h>

namespace kivo::main {
namespace {

TEST(Answers, FormsByteForByte) {
  // Filled by position, so the values follow the member order of DriveInfo. Swapping two members
  // of the same type there would compile and change the meaning of this line.
  DriveInfo drive{"/media/u/CARD", "C",   "CARD",       "sd",  0,     0,    true,
                  "USB",           false, std::nullopt, false, false, true, std::nullopt};
  // Only three members are set. The others show their defaults in the text: key is empty,
  // reachable is false, and free_bytes and cloud are null.
  DestinationStatus late;
  late.path = "/mnt/nas/x";
  late.unknown = true;
  late.problem = "that folder is on the card itself";
  UpdateCheckAnswer current{std::nullopt, "0.7.16", false};
  // The notice is present although its url is empty, so it must come out as an object and not as
  // null.
  UpdateCheckAnswer newer{UpdateInfo{"0.8.0", ""}, "0.7.16", false};
  struct Case {
    OrderedJson j;
    const char* text;
  };
  // The byte count of ClipCounts is the largest unsigned 64-bit value; passing it through a signed
  // or floating type would change its digits. 1ull << 60 in the card log match is
  // 1152921504606846976. The first PathState leaves out its problem, which defaults to none and
  // gives null.
  const Case cases[] = {
      {to_json(drive),
       R"({"path":"/media/u/CARD","letter":"C","label":"CARD","kind":"sd","total_bytes":0,)"
       R"("free_bytes":0,"ejectable":true,"bus":"USB","internal":false,"camera":null,)"
       R"("wrapped":false,"wrapped_nb":false,"removable":true,"serial":null})"},
      {to_json(late),
       R"({"path":"/mnt/nas/x","key":"","reachable":false,"free_bytes":null,"cloud":null,)"
       R"("problem":"that folder is on the card itself","folder_missing":false,"unknown":true})"},
      {to_json(PathState{"/a", "no-drive"}), R"({"path":"/a","state":"no-drive","problem":null})"},
      {to_json(PathState{"/proc/x", "no-drive", "not a drive"}),
       R"({"path":"/proc/x","state":"no-drive","problem":"not a drive"})"},
      {to_json(current), R"({"notice":null,"current":"0.7.16","failed":false})"},
      {to_json(newer),
       R"({"notice":{"latest":"0.8.0","url":""},"current":"0.7.16","failed":false})"},
      {to_json(CardStatus{}),
       R"({"state":"","copies":0,"folders":0,"checked":0,"date":"","partial":false,"access":"",)"
       R"("unanswered":[],"session":null,"no_media":false,"pending":[],"asleep":[],)"
       R"("check_secs":0})"},
      {to_json(CameraIdentity{}),
       R"({"label":"","confidence":"","model_code":null,"needs_registration":false,"note":"",)"
       R"("identity":null})"},
      {to_json(ClipsEligibility{}), R"({"offered":false,"reason":""})"},
      {to_json(ClipCounts{3, 9, 18446744073709551615ull, true}),
       R"({"clips":3,"files":9,"bytes":18446744073709551615,"on_record":true})"},
      {to_json(PickedSource{"/media/u/A", std::nullopt}),
       R"({"path":"/media/u/A","suggested_card":null})"},
      {to_json(InstallerFile{"/home/u/Downloads/k.AppImage", "k.AppImage"}),
       R"({"path":"/home/u/Downloads/k.AppImage","name":"k.AppImage"})"},
      {to_json(LayoutPreview{{"Client", "CARD01"}, "Client / Card", "{client}/{card}"}),
       R"({"levels":["Client","CARD01"],"description":"Client / Card","pattern":"{client}/{card}"})"},
      {to_json(card_log::CardLogMatch{true, 10, 1ull << 60, 2, 5, "2024-05-01", "/mnt/a"}),
       R"({"recognised":true,"known_files":10,"known_bytes":1152921504606846976,"new_files":2,)"
       R"("new_bytes":5,"last_date":"2024-05-01","last_dest":"/mnt/a"})"},
      {to_json(ManifestCheck{"/m.mhl", 2, 1, {"a"}, {}, 1, 0}),
       R"({"manifest":"/m.mhl","total":2,"verified":1,"mismatched":["a"],"missing":[],)"
       R"("mismatched_count":1,"missing_count":0})"},
      {to_json(ArchiveProgress{3, "CLIPS/A 01.mov", 250}),
       R"({"done":3,"file":"CLIPS/A 01.mov","total":250})"},
  };
  // A failure prints both texts, which shows the case by its keys.
  for (const Case& c : cases) EXPECT_EQ(dump(c.j), c.text);
}

TEST(Answers, SummaryNestsItsRecordsAndKeepsLargeCountsExact) {
  OffloadSummary s;
  s.safety = "single";
  s.total_files = 2;
  // The text must end in 993: 2^53 + 1 is 9007199254740993, and a double would round it to
  // 9007199254740992.
  s.total_bytes = (1ull << 53) + 1;  // not representable as a double
  s.dest_count = 2;
  // The second destination gives no on_card_drive, so it falls back to false. dest_verified stays
  // 0 in the expected text although "/a" is marked verified, because the writer does not count the
  // destinations itself.
  s.destinations = {{"/a", "verified", "/a/C", "/a", true},
                    {"/b", "skipped", std::nullopt, std::nullopt}};
  s.warnings = {"two destinations are on one drive"};
  s.card_dir = "/a/C";
  s.contents = "full";
  EXPECT_EQ(dump(to_json(s)),
            R"({"safety":"single","total_files":2,"total_bytes":9007199254740993,"skipped":0,)"
            R"("filtered":0,"dest_verified":0,"copies_off_card":0,"dest_count":2,)"
            R"("destinations":[)"
            R"({"path":"/a","status":"verified","card_dir":"/a/C","session_dir":"/a",)"
            R"("on_card_drive":true},)"
            R"({"path":"/b","status":"skipped","card_dir":null,"session_dir":null,)"
            R"("on_card_drive":false}],)"
            R"("warnings":["two destinations are on one drive"],"manifest_dir":null,)"
            R"("card_dir":"/a/C","clips_dir":null,"contents":"full","clip_files":0,)"
            R"("renamed_bundles":0,"left_on_card":0,"media_files":0})");

  // Looks for the session object inside the whole answer, so this check leaves the other keys of
  // the status alone; their form is covered by the default-built status above.
  CardStatus st;
  st.session =
      SessionEntry{"c", "p", "d", "cam", "C", "A", "{card}", "full", true, 7, "/a", "single"};
  EXPECT_NE(
      dump(to_json(st))
          .find(R"("session":{"client":"c","project":"p","date":"d","camera":"cam","card":"C",)"
                R"("label":"A","layout":"{card}","contents":"full","complete":true,)"
                R"("files_done":7,"dest":"/a","verdict":"single"})"),
      std::string::npos);
}

TEST(Answers, TextThatIsNotUtf8NeverFailsTheAnswer) {
  // The byte 0xFF cannot occur in UTF-8. It is replaced by U+FFFD, the bytes EF BF BD, and the
  // rest of the path and the other keys stay intact.
  EXPECT_EQ(dump(to_json(PathState{"/media/\xff", "here"})),
            "{\"path\":\"/media/\xef\xbf\xbd\",\"state\":\"here\",\"problem\":null}");
}

}  // namespace
}  // namespace kivo::main
