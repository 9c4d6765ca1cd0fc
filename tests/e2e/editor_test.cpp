// tessera-edit as a person's browser and a foreign page meet it: the URL it
// prints, the production it serves, and the requests it refuses.
#include "kernel_fixture.h"
#include "picture.h"
#include "process.h"
#include "tracks.h"
#include "zip_writer.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;

// The URL the editor prints on its one "tessera-edit: " line, waited for
// (bounded); "" when none came.
std::string printed_url(const child_process &editor)
{
    // Polls the child's output file up to 100 times, 50 ms apart, so it waits about 5 s at most
    // before giving up. The file is read from the start each time because the line may arrive in
    // pieces.
    for (int i = 0; i < 100; i++) {
        const std::string out = slurp(editor.dir + "/out");
        // With no match, at is npos, and a search from there finds nothing either, so the loop
        // goes round again. The line end is required too: a URL still being written would
        // otherwise be cut off in the middle of its token.
        const size_t at = out.find("tessera-edit: http://"), end = out.find('\n', at);
        if (at != std::string::npos && end != std::string::npos)
            return out.substr(at + 14, end - at - 14);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The prefix up to and including its space is 14 characters long, which is what the successful
    // return skips. Callers must check for the empty string before they take the URL apart.
    return "";
}

// Gives each test a fresh production and an editor process of its own, without an engine, so the
// tests look at replies and at files on disk. SetUp learns the address and the token from the
// printed URL alone; get and post depend on both. TearDown ends the editor and checks how it went.
struct editor_fixture : testing::Test {
    std::string dir, url, host, token;
    int port = 0;
    child_process editor;

    void SetUp() override
    {
        // The line endings are mixed on purpose: the background section ends its lines with CRLF,
        // the rest with LF, so an edit that normalised the file would show in a byte comparison.
        // The sections are numbered from 0: background, objectShader, loading. A section the tests
        // insert after them therefore gets index 3.
        dir = production("demo_end 10\n; the sky\r\n[background]\r\nid sky\r\nstart 1\r\nend 9\r\nlayer 2\r\n"
                         "sTexture data/sky.tga\r\n\n[objectShader]\nid torus\nstart 2.5\nend 8\nenabled 0\n"
                         "[loading]\nstart 100\nend 101\n");
        // A script behind a link that leads out of the data directory is
        // never read.
        const std::string outside = temp_dir();
        write_file(outside + "/secret.kvx", "[image]\nid secret\n");
        // The link makes the outside script reachable by a path within the data directory. One
        // test expects the script list to leave it out, another that an edit naming it is refused.
        fs::create_directory_symlink(outside, dir + "/elsewhere");
        // Port 0 lets the system choose a free port, so runs side by side do not collide. The
        // number is only known from the URL printed afterwards.
        editor = start_process({TESSERA_EDIT_BINARY, "--port", "0", "--no-engine", dir});
        url = printed_url(editor);
        // A fatal failure here leaves SetUp before the URL is cut up and keeps the test body from
        // running; the editor's error output says why it did not start.
        ASSERT_FALSE(url.empty()) << slurp(editor.dir + "/err");
        host = url.substr(7, url.find('/', 7) - 7);
        port = std::stoi(host.substr(host.find(':') + 1));
        token = url.substr(url.find("token=") + 6);
    }
    // Runs after a failed SetUp too. Expecting status 0 makes a test fail when the editor crashed
    // or ended badly, even if every reply before that was right.
    void TearDown() override { EXPECT_EQ(finish_process(editor).status, 0); }

    httplib::Result get(const std::string &path, const httplib::Headers &headers = {})
    {
        // No token is added here, unlike in post: the tests of refusals need to send exactly the
        // headers they list.
        httplib::Client client("127.0.0.1", port);
        return client.Get(path, headers);
    }

    // A request with this run's token: its status and body (0 when none came).
    std::pair<int, std::string> post(const std::string &path, const std::string &body = "{}")
    {
        httplib::Client client("127.0.0.1", port);
        auto res = client.Post(path, {{"X-Tessera-Token", token}}, body, "application/json");
        // EXPECT rather than ASSERT, since ASSERT returns without a value and so cannot stand in a
        // function that returns one. A missing reply becomes status 0, which no caller expects, so
        // the caller's own check fails as well.
        EXPECT_TRUE(res);
        return res ? std::make_pair(res->status, res->body) : std::make_pair(0, std::string());
    }
    // A string literal converts equally well to std::string and to json, so without this exact
    // match a call with a literal body would be ambiguous. The literal is sent as it stands, not
    // quoted as a JSON string.
    std::pair<int, std::string> post(const std::string &path, const char *body) { return post(path, std::string(body)); }
    std::pair<int, std::string> post(const std::string &path, const nlohmann::json &body)
    {
        return post(path, body.dump());
    }
};

// Checks the two ways in, the page with its token in the query and the API with it in a header,
// and then how the script from SetUp is reported.
TEST_F(editor_fixture, the_printed_url_opens_the_page_and_the_production_comes_as_json)
{
    // Rebuilding the whole URL from its parts shows that it holds nothing else, and that the
    // editor names the loopback address.
    EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(port) + "/?token=" + token);
    EXPECT_EQ(token.size(), 32u);
    auto page = get("/?token=" + token);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<title>Tessera editor</title>"), std::string::npos);

    auto res = get("/api/production", {{"X-Tessera-Token", token}});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const nlohmann::json p = nlohmann::json::parse(res->body);
    // The script behind the link must be missing from this list although its path lies under the
    // data directory.
    EXPECT_EQ(p["scripts"], nlohmann::json::array({"main.kvx"}));
    ASSERT_EQ(p["sections"].size(), 3u);
    const nlohmann::json &sky = p["sections"][0];
    EXPECT_EQ(sky["type"], "background");
    EXPECT_EQ(sky["family"], "image");
    EXPECT_EQ(sky["id"], "sky");
    EXPECT_EQ(sky["start"], 1.0);
    EXPECT_EQ(sky["end"], 9.0);
    EXPECT_EQ(sky["layer"], 2);
    EXPECT_EQ(sky["line"], 3);
    // The background section has no enabled line, so this checks the default; the torus below says
    // "enabled 0" and must come out false.
    EXPECT_EQ(sky["enabled"], true);
    // The text is given with LF alone although these lines end in CRLF on disk, and the blank line
    // before the next section is not part of it.
    EXPECT_EQ(sky["text"], "[background]\nid sky\nstart 1\nend 9\nlayer 2\nsTexture data/sky.tga\n");
    const nlohmann::json &torus = p["sections"][1];
    EXPECT_EQ(torus["family"], "3d");
    EXPECT_EQ(torus["start"], 2.5);
    EXPECT_EQ(torus["enabled"], false);
}

// Each row varies one thing about a request. The wrong token has the right length, so length alone
// cannot let it pass. The rows with a foreign Origin or Host carry the right token and must be
// refused all the same. The module code needs no token, yet the check of Host still holds for it.
TEST_F(editor_fixture, requests_without_the_token_or_from_elsewhere_are_refused)
{
    // The reason is a piece of text the body must contain. For the rows answered with 200 it is a
    // piece of the proper content instead, so an empty success would fail too.
    struct row {
        const char *what;
        std::string path;
        httplib::Headers headers;
        int status;
        const char *reason;
    } rows[] = {
        {"no token", "/api/production", {}, 403, "lacks this run's token"},
        {"a wrong token", "/api/production", {{"X-Tessera-Token", std::string(32, '0')}}, 403, "lacks this run's token"},
        {"the page without its token", "/", {}, 403, "lacks this run's token"},
        {"another page in the browser", "/api/production",
         {{"X-Tessera-Token", token}, {"Origin", "http://evil.example"}}, 403, "requests from 'http://evil.example'"},
        {"a rebound name", "/api/production", {{"X-Tessera-Token", token}, {"Host", "evil.example:" + std::to_string(port)}},
         403, "this server is not 'evil.example:"},
        {"its own page", "/api/production",
         {{"X-Tessera-Token", token}, {"Origin", "http://127.0.0.1:" + std::to_string(port)}}, 200, "\"scripts\""},
        {"a page that is not there", "/nothing", {{"X-Tessera-Token", token}}, 404, "no such page"},
        {"the page's code, which is the same for everyone", "/js/main.js", {}, 200, "import"},
        {"the page's code under a rebound name", "/js/main.js", {{"Host", "evil.example:" + std::to_string(port)}}, 403,
         "this server is not 'evil.example:"},
        {"a module that is not there", "/js/nothing.js", {}, 404, "no such page"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        auto res = get(r.path, r.headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, r.status);
        EXPECT_NE(res->body.find(r.reason), std::string::npos) << res->body;
    }
    // A body over the bound is refused before it is read; the server goes on.
    httplib::Client client("127.0.0.1", port);
    // 2 << 20 is 2,097,152 bytes. The right token is sent, so the refusal can only come from the
    // size and not from the check of the token.
    auto big = client.Post("/api/production", {{"X-Tessera-Token", token}}, std::string(2 << 20, 'x'), "text/plain");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 413);
    EXPECT_EQ(get("/api/production", {{"X-Tessera-Token", token}})->status, 200);
}

// Follows one edit through undo and redo, then a save made behind the editor's back, then requests
// that must be refused. The file is compared byte for byte after each stage, since a reply alone
// does not prove what was written.
TEST_F(editor_fixture, an_edit_writes_only_its_lines_and_undo_gives_the_bytes_back)
{
    const std::string original = slurp(dir + "/main.kvx");
    httplib::Client client("127.0.0.1", port);
    const httplib::Headers headers = {{"X-Tessera-Token", token}};

    // Two fields in one request make one undo step: the single undo further down takes both back.
    auto [status, body] = post("/api/set", R"({"script": "main.kvx", "index": 0, "set": {"start": 2, "layer": 5}})");
    ASSERT_EQ(status, 200) << body;
    std::string edited = original;
    // The expected file is the original with just these two values swapped. Each piece is 9
    // characters, CRLF included, so the search cannot stop at "start 100" in the loading section,
    // and the comparison fails if the edit changes a line ending.
    edited.replace(edited.find("start 1\r\n"), 9, "start 2\r\n");
    edited.replace(edited.find("layer 2\r\n"), 9, "layer 5\r\n");
    EXPECT_EQ(slurp(dir + "/main.kvx"), edited);
    // The reply to an edit is the production as it now stands, in the same form as /api/production
    // gives, so the page needs no second request.
    const nlohmann::json p = nlohmann::json::parse(body);
    EXPECT_EQ(p["sections"][0]["start"], 2.0);
    EXPECT_EQ(p["sections"][0]["layer"], 5);
    EXPECT_EQ(p["undo"], true);
    EXPECT_FALSE(fs::exists(dir + "/.main.kvx.tessera-edit"));   // written through a temporary file

    EXPECT_EQ(post("/api/undo").first, 200);
    EXPECT_EQ(slurp(dir + "/main.kvx"), original);
    EXPECT_EQ(post("/api/redo").first, 200);
    EXPECT_EQ(slurp(dir + "/main.kvx"), edited);
    EXPECT_EQ(post("/api/undo").first, 200);
    EXPECT_EQ(slurp(dir + "/main.kvx"), original);
    // The one edit has been undone, so the history is empty. That is answered with 409, a conflict
    // with the current state, and not with 400, which the malformed requests get.
    EXPECT_EQ(post("/api/undo"), std::make_pair(409, std::string("nothing to undo\n")));

    // Saved meanwhile by a text editor: that version is the one edited,
    // and what came before it can no longer be undone.
    EXPECT_EQ(post("/api/set", R"({"script": "main.kvx", "index": 1, "set": {"enabled": 1}})").first, 200);
    // Starts from the file as the last edit left it, so there is a step that could be undone if
    // the file had not been changed since.
    const std::string by_hand = slurp(dir + "/main.kvx") + "; a comment typed by hand\n";
    write_file(dir + "/main.kvx", by_hand);
    auto refused = post("/api/undo");
    EXPECT_EQ(refused.first, 409);
    EXPECT_NE(refused.second.find("changed outside the editor"), std::string::npos) << refused.second;
    // Had the undo gone ahead, it would have put back the bytes from before the edit and lost the
    // line typed by hand.
    EXPECT_EQ(slurp(dir + "/main.kvx"), by_hand);

    // The rows go from the outside in: a body that does not parse, a script that is not one of the
    // production's, a section index past the last, a value of the wrong type, and a field this
    // request does not take.
    struct row {
        std::string body, reason;
    } bad[] = {
        {"not json", "bad request: give"},
        {R"({"script": "../main.kvx", "index": 0, "set": {"start": 1}})", "no script '../main.kvx'"},
        {R"({"script": "elsewhere/secret.kvx", "index": 0, "set": {"start": 1}})", "no script 'elsewhere/secret.kvx'"},
        {R"({"script": "main.kvx", "index": 9, "set": {"start": 1}})", "'main.kvx' has no section 9"},
        {R"({"script": "main.kvx", "index": 0, "set": {"start": "soon"}})", "'start' needs a number"},
        {R"({"script": "main.kvx", "index": 0, "set": {"layer": 2.5}})", "'layer' needs a whole number"},
        {R"({"script": "main.kvx", "index": 0, "set": {"sTexture": 1}})", "'sTexture' cannot be set here"},
    };
    for (const row &r : bad) {
        SCOPED_TRACE(r.body);
        auto [code, reply] = post("/api/set", r.body);
        EXPECT_EQ(code, 400);
        EXPECT_NE(reply.find(r.reason), std::string::npos) << reply;
    }
    EXPECT_EQ(slurp(dir + "/main.kvx"), by_hand);   // nothing refused was written
}

TEST_F(editor_fixture, key_edits_change_only_their_numbers_and_bad_key_files_change_nothing)
{
    httplib::Client client("127.0.0.1", port);
    const httplib::Headers headers = {{"X-Tessera-Token", token}};
    // Wraps one key operation as the edit request expects it: the operation is copied, given its
    // kind and its file, and put in the list of ops. Requests with the same gesture name are
    // joined into one undo step; an empty name is left out of the body.
    auto keys = [&](const std::string &file, const nlohmann::json &op, const std::string &gesture = "") {
        nlohmann::json o = op;
        o["op"] = "keys";
        o["script"] = file;
        nlohmann::json body = {{"ops", nlohmann::json::array({o})}};
        if (!gesture.empty())
            body["gesture"] = gesture;
        return post("/api/edit", body);
    };
    // The three keys are written in two styles, in braces and as bare numbers between commas,
    // below a comment line and with CRLF endings. An edit has to keep all of that and replace only
    // the digits.
    const std::string original = "; where the logo goes\r\n{ 1, 1, 0, 0.5, 0.5 }\r\n{ 1.5, 1.5, 90, 0.25, 0.5 }\r\n"
                                 "1,1,0,0.75,0.5\r\n";
    write_file(dir + "/data/place.spl", original);
    // The section is needed because curves are asked for by section: its cPlace field names the
    // key file. With "after" at -1 it lands behind the three sections already there, at index 3.
    nlohmann::json insert = {{"op", "insert"}, {"script", "main.kvx"}, {"after", -1},
                             {"text", "[image2D]\nid logo\nstart 0\nend 4\nlayer 1\nsTexture data/sky.tga\n"
                                      "cPlace data/place.spl\n"}};
    nlohmann::json request = nlohmann::json::object();
    request["ops"] = nlohmann::json::array({insert});
    ASSERT_EQ(post("/api/edit", request).first, 200);
    // Kept to show later that key edits and their undo leave the script alone.
    const std::string script = slurp(dir + "/main.kvx");

    // What the page is given: the keys as the engine reads them, named.
    auto curves = client.Get("/api/curves?script=main.kvx&index=3", headers);
    ASSERT_TRUE(curves);
    ASSERT_EQ(curves->status, 200) << curves->body;
    ASSERT_EQ(nlohmann::json::parse(curves->body)["splines"].size(), 1u) << curves->body;
    const nlohmann::json c = nlohmann::json::parse(curves->body)["splines"][0];
    EXPECT_EQ(c["file"], "data/place.spl");
    EXPECT_EQ(c["channels"], 5);
    EXPECT_EQ(c["keys"][1][2], 90.0);
    EXPECT_EQ(c["lines"], nlohmann::json({2, 3, 4}));
    EXPECT_EQ(c["names"][3], "translation x");
    // The section runs from 0 to 4, and its key file is spread over those 4 seconds.
    EXPECT_EQ(c["duration"], 4.0);

    // A set entry is key, channel, value. {1, 2, 45.5} turns the 90 of the second key into 45.5,
    // and {2, 3, 0.8} turns the 0.75 of the third key into 0.8; braces, spaces and commas stay as
    // they were.
    struct row {
        const char *what;
        nlohmann::json op;
        std::string after;
    } rows[] = {
        {"two numbers of two keys", {{"set", nlohmann::json::array({{1, 2, 45.5}, {2, 3, 0.8}})}},
         "; where the logo goes\r\n{ 1, 1, 0, 0.5, 0.5 }\r\n{ 1.5, 1.5, 45.5, 0.25, 0.5 }\r\n1,1,0,0.8,0.5\r\n"},
        {"a key added after the last, written like it", {{"add_after", 2}, {"add", {1, 2, -3.25, 4, 0.000001}}}, ""},
        {"a key removed", {{"remove", nlohmann::json::array({0})}},
         "; where the logo goes\r\n{ 1.5, 1.5, 90, 0.25, 0.5 }\r\n1,1,0,0.75,0.5\r\n"},
    };
    // The new key follows the last one and takes its style, commas without braces and a CRLF,
    // although the first two keys have braces. The smallest value must be written as 0.000001 and
    // not with an exponent.
    rows[1].after = original + "1,2,-3.25,4,0.000001\r\n";
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        auto [status, body] = keys("data/place.spl", r.op);
        ASSERT_EQ(status, 200) << body;
        EXPECT_EQ(slurp(dir + "/data/place.spl"), r.after);
        // Undoing inside the loop puts the original back, so every row starts from the same file
        // and its expected text does not depend on the rows before it.
        EXPECT_EQ(post("/api/undo", nlohmann::json::object()).first, 200);
        EXPECT_EQ(slurp(dir + "/data/place.spl"), original);
    }
    // A drag sends several requests: one undo step.
    for (double v : {1.0, 2.0, 3.0})
        ASSERT_EQ(keys("data/place.spl", {{"set", nlohmann::json::array({nlohmann::json::array({0, 3, v})})}}, "drag-1").first,
                  200);
    // The three requests set the same number to 1, 2 and 3 under one gesture name, so the last
    // value is the one left on disk.
    EXPECT_EQ(slurp(dir + "/data/place.spl"), "; where the logo goes\r\n{ 1, 1, 0, 3, 0.5 }\r\n{ 1.5, 1.5, 90, 0.25, 0.5 }\r\n"
                                               "1,1,0,0.75,0.5\r\n");
    // One undo must pass over all three requests at once. If it took back only the last, the file
    // would still hold the 2.
    EXPECT_EQ(post("/api/undo", nlohmann::json::object()).first, 200);
    EXPECT_EQ(slurp(dir + "/data/place.spl"), original);
    // An undo that went one step too far would have removed the inserted section from the script.
    EXPECT_EQ(slurp(dir + "/main.kvx"), script);

    // Files the engine would refuse, or that are not there: a clear reason,
    // nothing written.
    std::string seventeen = "0";
    // Builds "0 1 2" and so on up to 16, which is 17 numbers, one more than a key may have.
    for (int i = 1; i < 17; i++)
        seventeen += " " + std::to_string(i);
    write_file(dir + "/data/bad.spl", "1 2 3\nsoon\n4 5 6\n");
    write_file(dir + "/data/wide.spl", seventeen + "\n" + seventeen + "\n");
    write_file(dir + "/data/uneven.spl", "1 2 3\n4 5\n");
    struct bad_row {
        std::string file, reason;
    } bad[] = {
        {"data/bad.spl", "line 2 is not a key"},
        {"data/wide.spl", "line 1 has 17 numbers; a key has at most 16"},
        {"data/uneven.spl", "line 2 has 2 numbers where the first key has 3"},
        {"data/gone.spl", "not a file on disk"},
        {"../place.spl", "not a key file inside the data directory"},
        {"main.kvx", "not a key file inside the data directory"},
    };
    for (const bad_row &r : bad) {
        SCOPED_TRACE(r.file);
        // A missing file counts as empty text both before and after, so the comparison at the end
        // of the loop also fails if a refused edit creates the file with anything in it.
        const std::string before = fs::exists(dir + "/" + r.file) ? slurp(dir + "/" + r.file) : "";
        auto [status, body] = keys(r.file, {{"set", nlohmann::json::array({nlohmann::json::array({0, 0, 9})})}});
        EXPECT_EQ(status, 400);
        EXPECT_NE(body.find(r.reason), std::string::npos) << body;
        EXPECT_EQ(fs::exists(dir + "/" + r.file) ? slurp(dir + "/" + r.file) : "", before);
    }
    // The page is told why it cannot show them.
    write_file(dir + "/main.kvx", script + "[image2D]\nid bad\nstart 0\nend 4\nsTexture data/sky.tga\ncPlace data/wide.spl\n");
    std::string problem;
    // The script was saved from outside, and the editor takes such a save up in its own time. So
    // the curves are asked for again every 50 ms, for about 5 s at most, until a problem is
    // reported for the new section at index 4.
    for (int i = 0; i < 100 && problem.empty(); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto r = client.Get("/api/curves?script=main.kvx&index=4", headers);
        if (r && r->status == 200)
            problem = nlohmann::json::parse(r->body)["splines"][0]["problem"];
    }
    EXPECT_NE(problem.find("17 numbers"), std::string::npos) << problem;

    // Keys inside an archive of the data directory: shown, read only, and
    // an edit of them is refused.
    ASSERT_TRUE(zip_write(dir + "/data/packed.dat", {{"path.spl", "1 2\n3 4\n"}}));
    // A path may lead into an archive: data/packed/path.spl names the entry path.spl of
    // data/packed.dat. This save replaces the section that used the key file with 17 numbers, so
    // index 4 now means another section.
    write_file(dir + "/main.kvx", script + "[image2D]\nid packed\nstart 0\nend 4\nsTexture data/sky.tga\n"
                                           "cPlace data/packed/path.spl\n");
    nlohmann::json packed;
    // A reply with status 200 is not enough here: until the editor has seen the save, index 4 is
    // still the old section. The loop therefore waits for the new file name to appear.
    for (int i = 0; i < 100 && packed.is_null(); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto r = client.Get("/api/curves?script=main.kvx&index=4", headers);
        if (r && r->status == 200 && nlohmann::json::parse(r->body)["splines"][0]["file"] == "data/packed/path.spl")
            packed = nlohmann::json::parse(r->body)["splines"][0];
    }
    ASSERT_FALSE(packed.is_null());
    EXPECT_EQ(packed["keys"], nlohmann::json::parse("[[1.0, 2.0], [3.0, 4.0]]"));
    EXPECT_EQ(packed["read_only"], true);
    EXPECT_NE(packed["problem"].get<std::string>().find("inside the archive 'data/packed.dat'"), std::string::npos);
    auto [status, body] = keys("data/packed/path.spl", {{"set", nlohmann::json::array({nlohmann::json::array({0, 0, 9})})}});
    EXPECT_EQ(status, 400);
    EXPECT_NE(body.find("not a file on disk"), std::string::npos) << body;
}

// Covers shader sources first, which are saved as whole texts but written line by line, and then
// render requests, which must be refused before anything is started.
TEST_F(editor_fixture, shader_sources_save_their_changed_lines_and_renders_take_only_choices)
{
    httplib::Client client("127.0.0.1", port);
    const httplib::Headers headers = {{"X-Tessera-Token", token}};
    // Sends the complete text, as a text box holds it; finding out which lines changed is left to
    // the editor.
    auto source = [&](const std::string &file, const std::string &text) {
        return post("/api/edit", {{"ops", nlohmann::json::array({{{"op", "source"}, {"script", file}, {"text", text}}})}});
    };
    const std::string vert = "// passes through\r\nvoid main()\r\n{\r\n    gl_Position = ftransform();\r\n}\r\n";
    write_file(dir + "/data/pass.vert", vert);
    ASSERT_TRUE(zip_write(dir + "/data/packed.dat", {{"tint.frag", "void main() { gl_FragColor = vec4(1.0); }\n"}}));
    nlohmann::json insert = {{"op", "insert"}, {"script", "main.kvx"}, {"after", -1},
                             {"text", "[glslshaderbind]\nid tint\nstart 0\nend 4\nsVertex data/pass.vert\n"
                                      "sFragment data/packed/tint.frag\n"}};
    ASSERT_EQ(post("/api/edit", {{"ops", nlohmann::json::array({insert})}}).first, 200);

    // Both sources with their texts; the one inside an archive read only.
    auto res = client.Get("/api/sources?script=main.kvx&index=3", headers);
    ASSERT_TRUE(res && res->status == 200) << (res ? res->body : "");
    // Each source lists the ids of the sections that use it; here both belong to the one inserted
    // section, at index 3.
    const nlohmann::json sources = nlohmann::json::parse(res->body)["sources"];
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0]["role"], "vertex");
    EXPECT_EQ(sources[0]["text"], vert);
    EXPECT_EQ(sources[0]["sections"], nlohmann::json::array({"tint"}));
    EXPECT_EQ(sources[1]["read_only"], true);
    EXPECT_NE(sources[1]["problem"].get<std::string>().find("inside the archive 'data/packed.dat'"), std::string::npos);
    // Section 0 is a background picture without shader sources, so there is nothing to give.
    EXPECT_EQ(client.Get("/api/sources?script=main.kvx&index=0", headers)->status, 404);

    // A save as a text box sends it ("\n" alone): the changed line takes the
    // file's ending, the others keep their bytes; undo gives them back.
    std::string typed = "// passes through\nvoid main()\n{\n    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n}\n";
    // Only the line with gl_Position differs from the file, apart from the endings. If the typed
    // text were written as it came, every CRLF in the file would be lost.
    ASSERT_EQ(source("data/pass.vert", typed).first, 200);
    EXPECT_EQ(slurp(dir + "/data/pass.vert"),
              "// passes through\r\nvoid main()\r\n{\r\n    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\r\n}\r\n");
    EXPECT_EQ(post("/api/undo", nlohmann::json::object()).first, 200);
    EXPECT_EQ(slurp(dir + "/data/pass.vert"), vert);

    // Three refusals for different reasons: the first exists but only inside an archive, the
    // second leads out of the data directory, and the third is in the directory but is not a
    // shader source.
    struct bad_source {
        std::string file, reason;
    } bad_sources[] = {
        {"data/packed/tint.frag", "not a file on disk"},
        {"../pass.vert", "not a shader source inside the data directory"},
        {"main.kvx", "not a shader source inside the data directory"},
    };
    for (const bad_source &r : bad_sources) {
        SCOPED_TRACE(r.file);
        auto [status, body] = source(r.file, "void main() {}\n");
        EXPECT_EQ(status, 400);
        EXPECT_NE(body.find(r.reason), std::string::npos) << body;
    }

    // Renders take choices alone; a bad one starts nothing and writes nothing.
    struct bad_render {
        // Neither an output path nor arguments for the engine may be given. The other rows are
        // values out of range or incomplete: a width without a height, a part without its end, or
        // a part from 3 to 3, which has no length and so no frame.
        nlohmann::json body;
        std::string reason;
    } bad_renders[] = {
        {{{"output", "/tmp/elsewhere.mp4"}}, "a render takes no 'output'"},
        {{{"args", nlohmann::json::array({"--render", "x"})}}, "a render takes no 'args'"},
        {{{"width", 10}, {"height", 10}}, "from 16 to 16384"},
        {{{"width", 320}}, "a width and a height"},
        {{{"fps", 0}}, "from 1 to 1000"},
        {{{"format", "avi"}}, "mp4"},
        {{{"range", "../x"}}, "\"all\" or \"part\""},
        {{{"range", "part"}, {"from", 3}, {"to", 3}}, "holds no frame"},
        {{{"range", "part"}, {"from", 1}}, "needs \"from\" and \"to\""},
        {{{"farm", "yes"}}, "farm is true or false"},
    };
    for (const bad_render &r : bad_renders) {
        SCOPED_TRACE(r.body.dump());
        auto [status, body] = post("/api/render", r.body);
        EXPECT_EQ(status, 400);
        EXPECT_NE(body.find(r.reason), std::string::npos) << body;
    }
    // Even the directory for the results must be missing, which shows that the requests were
    // refused before any preparation.
    EXPECT_FALSE(fs::exists(dir + "/renders"));
    EXPECT_EQ(post("/api/render/cancel", nlohmann::json::object()).first, 409);
    EXPECT_EQ(client.Get("/renders/render-001.mp4", headers)->status, 404);
    // %2F is an encoded slash, so the name decodes to ../main.kvx. That file exists one level
    // above the renders, but it must not be given out as a render.
    EXPECT_EQ(client.Get("/renders/..%2Fmain.kvx", headers)->status, 404);
}

// Checks the cost lane without a profile, with one that reads, and with one that does not; the
// profile is replaced on disk while the editor runs.
TEST_F(editor_fixture, a_profile_in_the_data_directory_fills_the_cost_lane_and_a_bad_one_is_named)
{
    // A failed request gives a null value. Indexing that yields null again, so the comparisons
    // below fail with a message instead of ending the test program.
    auto costs = [&](const std::string &query) {
        const auto r = get("/api/costs" + query, {{"X-Tessera-Token", token}});
        return r && r->status == 200 ? nlohmann::json::parse(r->body) : nlohmann::json();
    };
    EXPECT_EQ(costs("")["frames"], nlohmann::json::array());
    EXPECT_EQ(costs("")["profile"], "");
    // Two frames a tenth of a second apart; the sky costs more than the torus.
    write_file(dir + "/profile.csv", "frame,time,id,type,cpu_ms,gpu_ms\n"
                                     "0,2.500000,sky,background,1.000,4.000\n0,2.500000,torus,objectShader,0.500,\n"
                                     "1,2.600000,sky,background,6.000,2.000\n1,2.600000,torus,objectShader,1.500,\n");
    // A section's cost in a frame is the larger of its CPU and GPU time, and a frame's cost is
    // their sum. Frame 0 has 4 for the sky and 0.5 for the torus, whose GPU time is blank: 4.5.
    // Frame 1 has 6 and 1.5: 7.5.
    nlohmann::json c = costs("?at=2.61");
    EXPECT_EQ(c["profile"], "profile.csv");
    EXPECT_EQ(c["frames"], nlohmann::json::parse("[[2.5, 4.5], [2.6, 7.5]]"));
    EXPECT_EQ(c["sections"], nlohmann::json::parse(R"({"sky": 6.0, "torus": 1.5})"));
    // The time asked for, 2.61, lies just after the second frame, so these are the costs of the
    // frame at 2.6.
    EXPECT_EQ(c["here"], nlohmann::json::parse(R"([["sky", 6.0], ["torus", 1.5]])"));
    // One that does not read: named with its line, and nothing drawn.
    write_file(dir + "/profile.csv", "frame,time,id,type,cpu_ms,gpu_ms\n0,2.5,sky,background,fast,\n");
    c = costs("");
    EXPECT_EQ(c["profile_problem"], "profile.csv:2: cpu_ms must be a number of milliseconds (fast)");
    // The frames of the earlier, readable profile must not stay behind once the file is bad.
    EXPECT_EQ(c["frames"], nlohmann::json::array());
}

// Follows a tempo from the suggestion to the file. Suggesting only reads the music; the file is
// written by a separate edit, and a file the editor cannot read is never replaced by it.
TEST_F(editor_fixture, the_tempo_is_suggested_from_the_music_written_on_request_and_a_bad_file_is_named)
{
    // No music yet: nothing to listen to.
    auto [status, body] = post("/api/tempo/suggest");
    EXPECT_EQ(status, 404);
    EXPECT_EQ(body, "the production plays no music: add a sound section first\n");
    fs::create_directories(dir + "/data");
    write_file(dir + "/data/beat.wav", track_wav(track_samples({"", 126, 0.476, 12, "four"})));
    // The section starts at 1.5 s and not at 0, so that times within the music and times on the
    // timeline differ and a mix-up of the two would show.
    const nlohmann::json music = {{"op", "insert"}, {"script", "main.kvx"}, {"after", -1},
                                  {"text", "[sound]\nid music\nstart 1.5\nend 10\nsMusic data/beat.wav\n"}};
    ASSERT_EQ(post("/api/edit", {{"ops", nlohmann::json::array({music})}}).first, 200);

    // A suggestion, on the timeline (the music starts at 1.5 s): nothing written.
    std::tie(status, body) = post("/api/tempo/suggest");
    ASSERT_EQ(status, 200) << body;
    const nlohmann::json found = nlohmann::json::parse(body);
    EXPECT_EQ(found["file"], "data/beat.wav");
    EXPECT_NEAR(found["tempo"]["bpm"].get<double>(), 126, 0.1);
    // The estimate counts from the start of the music, while the editor answers in timeline
    // seconds: 1.5 + 0.476 = 1.976, which must be met within 5 ms.
    EXPECT_NEAR(found["tempo"]["first_beat"].get<double>(), 1.5 + 0.476, 0.005);
    EXPECT_FALSE(fs::exists(dir + "/tempo.txt"));

    // Taken (with markers, given in any order): written, and reported in time order.
    nlohmann::json tempo = {{"op", "tempo"}, {"tempo", found["tempo"]},
                            {"markers", {{{"name", "drop"}, {"time", 6}}, {{"name", "intro"}, {"time", 2}}}}};
    // The suggested tempo is sent back just as it came, so the reply of the one request has to be
    // valid input for the other.
    ASSERT_EQ(post("/api/edit", {{"ops", nlohmann::json::array({tempo})}}).first, 200);
    const nlohmann::json p = nlohmann::json::parse(get("/api/production", {{"X-Tessera-Token", token}})->body);
    // Compared exactly and not within a tolerance: the BPM must survive being written to the file
    // and read again.
    EXPECT_EQ(p["tempo"]["bpm"], found["tempo"]["bpm"]);
    EXPECT_EQ(p["markers"], nlohmann::json::parse(R"([{"name": "intro", "time": 2.0}, {"name": "drop", "time": 6.0}])"));
    EXPECT_EQ(p["tempo_problem"], "");
    const std::string written = slurp(dir + "/tempo.txt");
    // Whole seconds are written without decimals, and the markers are sorted by time in the file
    // as well as in the reply.
    EXPECT_TRUE(contains(written, "\nmarker 2 intro\nmarker 6 drop\n")) << written;

    // Music without a steady beat: said, and nothing written.
    write_file(dir + "/data/beat.wav", track_wav(track_samples({"", 120, 0.5, 12, "silence"})));
    std::tie(status, body) = post("/api/tempo/suggest");
    EXPECT_EQ(status, 422);
    EXPECT_EQ(body, "'data/beat.wav': no steady beat found\n");
    // The tempo taken earlier stays when a later suggestion fails.
    EXPECT_EQ(slurp(dir + "/tempo.txt"), written);

    // A tempo file that does not read: named with its line, and left alone.
    write_file(dir + "/tempo.txt", "bpm 126\nhello\n");
    const nlohmann::json bad = nlohmann::json::parse(get("/api/production", {{"X-Tessera-Token", token}})->body);
    EXPECT_TRUE(bad["tempo"].is_null());
    // A bad tempo file does not stop the production from being read: the tempo is null and the
    // problem is reported beside it.
    EXPECT_EQ(bad["tempo_problem"],
              "tempo.txt:2: 'hello' is not a line of a tempo file (bpm, first_beat, beats_per_bar, change, marker)");
    std::tie(status, body) = post("/api/edit", {{"ops", nlohmann::json::array({tempo})}});
    EXPECT_EQ(status, 400);
    EXPECT_TRUE(contains(body, "mend the file (or take it away) first: nothing was written")) << body;
    // Writing the tempo now would have thrown away what somebody typed into the file, so the edit
    // is refused until the file reads again.
    EXPECT_EQ(slurp(dir + "/tempo.txt"), "bpm 126\nhello\n");
    for (const char *refused : {R"({"ops": [{"op": "tempo", "tempo": {"bpm": -3}}]})",
                                R"({"ops": [{"op": "tempo", "markers": [{"name": "a", "time": 1}, {"name": "a", "time": 2}]}]})"}) {
        std::tie(status, body) = post("/api/edit", refused);
        EXPECT_EQ(status, 400) << refused;
    }
}

// Checks with a real engine that edits arrive, judging by pixels of its window, and then that the
// editor survives the engine's death and takes the engine with it when it ends.
TEST(editor, the_engine_it_starts_shows_each_edit_and_its_undo)
{
    // A red picture over the whole window from 0 s, in slave mode: moved to
    // start at 500 s it is gone from the frame; undone, it is back.
    const std::string dir = production("sound 0\ndemo_end 0\ndemo_name edited\ngl_panoramic 0\n"
                                       "[background]\nid bg\nstart 0\nend 1000\nlayer 2\nsTexture data/red.tga\n" LOADING_SECTION);
    picture_write(dir + "/data/red.tga", 8, 8, [](int, int) { return rgb{220, 0, 0}; });
    child_process editor = start_process({TESSERA_EDIT_BINARY, "--port", "0", "--engine", TESSERA_BINARY, dir});
    const std::string url = printed_url(editor);
    ASSERT_FALSE(url.empty());
    // The search starts at 7 to pass the colon of "http:", and stoi stops at the slash after the
    // port.
    const int port = std::stoi(url.substr(url.find(':', 7) + 1));
    const httplib::Headers headers = {{"X-Tessera-Token", url.substr(url.find("token=") + 6)}};
    httplib::Client client("127.0.0.1", port);

    // The engine answers once it plays.
    nlohmann::json engine;
    // Tries for about 20 s, 100 ms apart. Both conditions are needed: the engine can be running
    // without having reached state 2 yet, and a picture taken then would prove nothing.
    for (int i = 0; i < 200; i++) {
        auto res = client.Get("/api/engine", headers);
        ASSERT_TRUE(res);
        engine = nlohmann::json::parse(res->body);
        if (engine["running"] == true && engine["state"] == 2)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(engine["running"], true) << engine.dump();
    EXPECT_EQ(engine["started"], true);
    int taken = 0;
    // The picture's red is 220; asking for more than 200 leaves room for small differences in
    // drawing. The counter gives each screenshot a number of its own.
    EXPECT_GT(window_screenshot(dir, "edited", taken++).at(320, 240).r, 200);

    auto res = client.Post("/api/set", headers, R"({"script": "main.kvx", "index": 0, "set": {"start": 500}})",
                           "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(nlohmann::json::parse(res->body)["note"], "");
    // The engine's time is still far below 500 s, so the moved section is not drawn and the centre
    // must be fully black.
    EXPECT_EQ(window_screenshot(dir, "edited", taken++).lum(320, 240), 0);

    ASSERT_EQ(client.Post("/api/undo", headers, "{}", "application/json")->status, 200);
    EXPECT_GT(window_screenshot(dir, "edited", taken++).at(320, 240).r, 200);

    // Transport: the engine's time is set, and a wrong operation refused.
    ASSERT_EQ(client.Post("/api/transport", headers, R"({"op": "pause"})", "application/json")->status, 200);
    ASSERT_EQ(client.Post("/api/transport", headers, R"({"op": "currentTime", "value": 12.5})", "application/json")->status,
              200);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    engine = nlohmann::json::parse(client.Get("/api/engine", headers)->body);
    // The time comes as text with six decimals, and after 600 ms it is still the value that was
    // set, so the pause holds.
    EXPECT_EQ(engine["time"], "12.500000");
    EXPECT_EQ(engine["state"], 4);
    EXPECT_EQ(client.Post("/api/transport", headers, R"({"op": "explode"})", "application/json")->status, 400);

    // The engine crashes; the editor goes on, says so, and starts it again.
    ASSERT_EQ(client.Post("/api/transport", headers, R"({"op": "play"})", "application/json")->status, 200);
    const int crashed = engine["pid"].get<int>();
    // Must come before the kill: a pid of 0 would send the signal to the test's own process group,
    // and a negative one to a group or to every process it may signal.
    ASSERT_GT(crashed, 0);
    ASSERT_EQ(kill(crashed, SIGKILL), 0);
    // It stops answering before it has ended; the editor says so once it has.
    for (int i = 0; i < 200 && engine["message"] != "the engine was killed by signal 9"; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        engine = nlohmann::json::parse(client.Get("/api/engine", headers)->body);
    }
    EXPECT_EQ(engine["running"], false);
    EXPECT_EQ(engine["message"], "the engine was killed by signal 9") << engine.dump();
    EXPECT_EQ(client.Post("/api/engine/restart", headers, "{}", "application/json")->status, 200);
    for (int i = 0; i < 200 && engine["running"] != true; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        engine = nlohmann::json::parse(client.Get("/api/engine", headers)->body);
    }
    EXPECT_EQ(engine["running"], true);
    const int restarted = engine["pid"].get<int>();
    // A different pid shows that a new process was started and that the reply is not a leftover of
    // the old one.
    EXPECT_NE(restarted, crashed);
    EXPECT_EQ(finish_process(editor).status, 0);
    // Signal 0 is not delivered; kill only reports whether the process exists, and fails once it
    // is gone.
    EXPECT_NE(kill(restarted, 0), 0) << "the engine outlived the editor";
}

TEST(editor, texts_templates_and_saves_from_elsewhere_reach_the_engine_and_a_refused_text_changes_nothing)
{
    // The accumulation buffer is one template's need (said in the palette).
    const std::string script = "sound 0\ndemo_end 0\ndemo_name texts\ngl_panoramic 0\ngl_accum 1\n"
                               "[background]\nid bg\nstart 0\nend 1000\nlayer 200\nsTexture data/red.tga\n" LOADING_SECTION;
    const std::string dir = production(script);
    picture_write(dir + "/data/red.tga", 8, 8, [](int, int) { return rgb{220, 0, 0}; });
    picture_write(dir + "/data/green.tga", 8, 8, [](int, int) { return rgb{0, 220, 0}; });
    child_process editor = start_process({TESSERA_EDIT_BINARY, "--port", "0", "--engine", TESSERA_BINARY, dir});
    const std::string url = printed_url(editor);
    ASSERT_FALSE(url.empty());
    const int port = std::stoi(url.substr(url.find(':', 7) + 1));
    const std::string token = url.substr(url.find("token=") + 6);
    const httplib::Headers headers = {{"X-Tessera-Token", token}};
    httplib::Client client("127.0.0.1", port);
    // Replies to edits carry the engine's verdict, so they can take as long as the engine needs to
    // load a section.
    client.set_read_timeout(30, 0);
    for (int i = 0; i < 200; i++) {
        const auto e = nlohmann::json::parse(client.Get("/api/engine", headers)->body);
        if (e["running"] == true && e["state"] == 2)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    int taken = 0;
    // Reads the pixel at the centre, where the background shows: red or green tells which text the
    // engine is using.
    auto centre = [&] { return window_screenshot(dir, "texts", taken++).at(320, 240); };
    ASSERT_GT(centre().r, 200);
    auto edit = [&](const nlohmann::json &op) {
        auto res = client.Post("/api/edit", headers, nlohmann::json{{"ops", {op}}}.dump(), "application/json");
        EXPECT_TRUE(res);
        return res ? std::make_pair(res->status, res->body) : std::make_pair(0, std::string());
    };
    auto text_op = [](const std::string &texture, const std::string &layer = "200") {
        return nlohmann::json{{"op", "text"}, {"script", "main.kvx"}, {"index", 0},
                              {"text", "[background]\nid bg\nstart 0\nend 1000\nlayer " + layer + "\nsTexture " + texture + "\n"}};
    };

    // Texts the engine cannot read or load, or the protocol cannot carry:
    // the engine's reason, and neither the file nor the picture changes.
    struct refused_case {
        std::string texture, layer, reason;
    } refused[] = {
        {"data/missing.tga", "200", "the engine refused it: Error loading 'data/missing.tga'"},
        {"C:/red.tga", "200", "the protocol cannot carry a ':' (line 6 of the text)"},
        {"data/red.tga", "one", "the engine refused it: Invalid layer (file '', line 5)"},
    };
    // File and picture are checked after every refusal, so one that left something behind is
    // caught at its own row and not at a later one.
    for (const refused_case &r : refused) {
        SCOPED_TRACE(r.texture + " on layer " + r.layer);
        const auto [status, body] = edit(text_op(r.texture, r.layer));
        EXPECT_EQ(status, 422);
        EXPECT_NE(body.find(r.reason), std::string::npos) << body;
        EXPECT_EQ(slurp(dir + "/main.kvx"), script);
        EXPECT_GT(centre().r, 200);
    }

    // A text it takes: the section is loaded again, once, from the text.
    auto [status, body] = edit(text_op("data/green.tga"));
    ASSERT_EQ(status, 200) << body;
    EXPECT_EQ(nlohmann::json::parse(body)["note"], "");
    EXPECT_GT(centre().g, 200);

    // A save from elsewhere: every page hears of it, and so does the engine.
    std::string heard;
    // The receiver is called for each piece of the stream and ends the request by returning false
    // once the message has come. The text is shared with the test's thread, which reads it only
    // after the join. A stream that stays silent for 20 s ends the request too, so the join does
    // not hang on it.
    std::thread listener([&] {
        httplib::Client events("127.0.0.1", port);
        events.set_read_timeout(20, 0);
        events.Get("/api/events?token=" + token, [&](const char *data, size_t size) {
            heard.append(data, size);
            return heard.find("saved elsewhere") == std::string::npos;
        });
    });
    // Gives the listener time to connect; an event sent before that would pass it by.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The file goes back to the first script with the red picture, so the check after the join can
    // tell that the engine followed the save.
    write_file(dir + "/main.kvx", script);
    listener.join();
    EXPECT_NE(heard.find("'main.kvx' saved elsewhere; the later save wins"), std::string::npos) << heard;
    EXPECT_GT(centre().r, 200);

    // Every type's template loads in the engine at once; the copy of one
    // and the removal of another reach it too.
    const auto templates = nlohmann::json::parse(client.Get("/api/templates", headers)->body);
    ASSERT_EQ(templates.size(), 41u);
    for (const auto &t : templates) {
        SCOPED_TRACE(t["type"].get<std::string>());
        // The templates start at 900 s, far from the engine's time, so they are loaded but not
        // drawn, and the centre keeps the colour of the background.
        const auto [code, reply] =
            edit({{"op", "template"}, {"script", "main.kvx"}, {"type", t["type"]}, {"start", 900}, {"layer", 5}});
        ASSERT_EQ(code, 200) << reply;
        EXPECT_EQ(nlohmann::json::parse(reply)["note"], "");
    }
    const auto p = nlohmann::json::parse(client.Get("/api/production", headers)->body);
    // 41 templates, the background and the loading section make 43.
    EXPECT_EQ(p["sections"].size(), 43u);
    EXPECT_EQ(edit({{"op", "duplicate"}, {"script", "main.kvx"}, {"index", 5}}).first, 200);
    EXPECT_EQ(edit({{"op", "delete"}, {"script", "main.kvx"}, {"index", 6}}).first, 200);
    EXPECT_GT(centre().r, 200);
    EXPECT_EQ(nlohmann::json::parse(client.Get("/api/engine", headers)->body)["running"], true);

    // The engine's picture comes as a JPEG of at most 640x360.
    auto picture = client.Get("/api/preview?after=0", headers);
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->status, 200);
    EXPECT_EQ(picture->get_header_value("Content-Type"), "image/jpeg");
    // Every JPEG begins with the bytes FF D8, so this looks at the data itself and not only at the
    // declared type.
    EXPECT_EQ(picture->body.substr(0, 2), "\xff\xd8");
    EXPECT_GT(std::stoul(picture->get_header_value("X-Preview-Seq")), 0u);
    EXPECT_EQ(finish_process(editor).status, 0);
}

// The processes below `pid`: its children, theirs, and so on.
std::vector<int> descendants(int pid)
{
    // Filled in one pass over /proc, before the tree is walked, since /proc gives each process's
    // parent but is not searched by parent here.
    std::vector<std::pair<int, int>> parents;   // (pid, parent)
    for (const auto &entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only the entries named with digits alone are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = slurp(entry.path() / "stat");
        // The process name stands in parentheses and may itself hold spaces and parentheses, so
        // the fields are counted from the last one. In "12 (a) b) S 7" what follows it is " S 7":
        // the state is skipped and the parent is 7.
        const size_t close = stat.rfind(')');
        int parent = 0;
        if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent) == 1)
            parents.emplace_back(std::stoi(name), parent);
    }
    std::vector<int> found = {pid};
    // The list grows while it is walked: children found for one entry are appended and later
    // searched for children of their own. It goes by index because push_back may move the elements
    // and would break an iterator. The starting process is only the seed and is taken out at the
    // end.
    for (size_t i = 0; i < found.size(); i++)
        for (const auto &[child, parent] : parents)
            if (parent == found[i])
                found.push_back(child);
    found.erase(found.begin());
    return found;
}

// Whether the process still runs (a zombie has ended).
bool still_running(int pid)
{
    // For a process that is gone no parenthesis is found, which counts as ended. Otherwise the
    // state letter stands two characters after the last parenthesis, past the space.
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Renders once to the end, then ends the editor in the middle of a second render and checks that
// neither processes nor a partial file remain.
TEST(editor, renders_without_a_display_finish_and_end_with_the_editor_leaving_nothing)
{
    // On a machine without a display the render starts a virtual one of its
    // own; what the editor starts must hear the signals that end it.
    const std::string dir = production("sound 0\ndemo_end 2\nrecord_fps 25\ngl_width 320\ngl_height 240\n"
                                       "[background]\nid bg\nstart 0\nend 2\nlayer 1\nsTexture data/red.tga\n" LOADING_SECTION);
    picture_write(dir + "/data/red.tga", 8, 8, [](int, int) { return rgb{220, 0, 0}; });
    // Must come before the editor is started, because a child gets its environment at that moment.
    unsetenv("DISPLAY");
    // The two options do not exclude each other: no engine is started for the live view, but the
    // binary is still needed for the renders.
    child_process editor = start_process({TESSERA_EDIT_BINARY, "--port", "0", "--no-engine", "--engine", TESSERA_BINARY, dir});
    const std::string url = printed_url(editor);
    ASSERT_FALSE(url.empty()) << slurp(editor.dir + "/err");
    const int port = std::stoi(url.substr(url.find(':', 7) + 1));
    const httplib::Headers headers = {{"X-Tessera-Token", url.substr(url.find("token=") + 6)}};
    httplib::Client client("127.0.0.1", port);
    auto render_state = [&] {
        auto res = client.Get("/api/render", headers);
        return res ? nlohmann::json::parse(res->body) : nlohmann::json::object();
    };

    auto res = client.Post("/api/render", headers, "{}", "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    nlohmann::json state = render_state();
    // Allows about two minutes; leaving the loop early on any state but "running" lets a failed
    // render show at once in the assertion below.
    for (int i = 0; i < 1200 && state["state"] == "running"; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        state = render_state();
    }
    ASSERT_EQ(state["state"], "done") << state.dump();
    // 2 s at 25 frames a second are 50 steps, and the frame at the very end is drawn too: 2 x 25 +
    // 1 = 51.
    EXPECT_EQ(state["done"], 51);

    // A long one, under way when the editor is told to end.
    res = client.Post("/api/render", headers, R"({"fps": 60, "width": 1920, "height": 1080})", "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    // Waits for a first finished frame and not just for the running state, so that the processes
    // doing the work are up before they are listed. The state kept from the first render is
    // "done", so the loop asks at least once.
    auto under_way = [](const nlohmann::json &s) { return s["state"] == "running" && s["done"].get<long>() > 0; };
    for (int i = 0; i < 1200 && !under_way(state); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        state = render_state();
    }
    ASSERT_TRUE(under_way(state)) << state.dump();
    // Listed while the editor still runs: once it has ended, its orphans get another parent and
    // could no longer be found through it.
    const std::vector<int> started = descendants(editor.pid);
    EXPECT_GE(started.size(), 3u) << "the engine, its display and its encoder";
    const run_result ended = finish_process(editor, 20);
    EXPECT_EQ(ended.status, 0) << ended.err;
    for (int pid : started) {
        // Each process gets up to 5 s to disappear, since the last of them may end slightly after
        // the editor.
        for (int i = 0; i < 50 && still_running(pid); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(still_running(pid)) << slurp("/proc/" + std::to_string(pid) + "/cmdline");
    }
    std::vector<std::string> left;
    for (const auto &entry : fs::directory_iterator(dir + "/renders"))
        left.push_back(entry.path().filename());
    // Only the first render's file may be there; the one cut short must leave neither its video
    // nor any working file.
    EXPECT_EQ(left, std::vector<std::string>{"render-001.mp4"});
}

// Mistakes in the command line end with status 2, and a directory that cannot be read with status
// 1, so a caller can tell the two apart.
TEST(editor, bad_command_lines_and_directories_are_refused)
{
    struct row {
        std::vector<std::string> args;
        int status;
        const char *message;
    } rows[] = {
        {{"--port", "70000", "."}, 2, "--port takes a number from 0 to 65535"},
        {{"--frobnicate", "."}, 2, "unknown option '--frobnicate'"},
        {{}, 2, "Usage: tessera-edit"},
        {{"/nonexistent/production"}, 1, "cannot read the data directory '/nonexistent/production'"},
    };
    for (const row &r : rows) {
        std::vector<std::string> args = {TESSERA_EDIT_BINARY};
        args.insert(args.end(), r.args.begin(), r.args.end());
        // The time limit matters if a bad command line is accepted by mistake: the editor would
        // then start serving and not return by itself.
        run_result res = run(args, ".", 20);
        EXPECT_EQ(res.status, r.status) << r.message;
        // The message must be on standard error, the usage text for a call without arguments
        // included.
        EXPECT_TRUE(contains(res.err, r.message)) << res.err;
    }
}

} // namespace
