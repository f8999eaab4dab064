// The whole journey of one user in the real window under Xvfb: the app's page (its
// test-endpoints build) with every outside address at stand-ins on 127.0.0.1, the keys in a
// throw-away Secret Service, files dropped through the shell's drag-and-drop path and exports
// answered in the real save dialog. Run by test_journey.sh, which then looks for the secrets
// in everything the run left behind.
//
// The journey is a list of steps run in order on one window; a step whose area is not built
// yet says why and is passed over, so that it slots in where it belongs once it is.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "drive_sync.h"
#include "fixture_model_cache.h"
#include "platform/secret/secret_service_backend.h"
#include "support/image_fixtures.h"
#include "support/test_support.h"
#include "x_input.h"

namespace qn::gtk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ImageFormat;

const fs::path ARTIFACTS = fs::path(QN_SOURCE_DIR) / "test-artifacts" / "journey";
const char* const TRANSLATION_MODEL = "qwen2.5:3b";

// The model's answer for one picture: its subject tags, every other category empty.
std::string answer_with(const std::vector<std::string>& subject, const std::string& type) {
  return model_answer(type, {{"subject", subject}});
}

struct Picture {
  std::string file;
  ImageFormat format;
  std::vector<std::string> subject;
  const char* type;
  test::Rgba from, to;  // a diagonal gradient, so the cards show something
};

// Three pictures, each with its own answer: two share a tag, one alone has a phrase, and one
// tag ("red dress") is what the embedding fixture finds for "scarlet frock".
const std::vector<Picture> PICTURES = {
    {"harbor-woman.jpg",
     ImageFormat::Jpeg,
     {"1woman", "red dress", "paper lantern"},
     "PHOTO_PERSON",
     {178, 34, 52, 255},
     {250, 180, 90, 255}},
    {"festival-night.png",
     ImageFormat::Png,
     {"crowd", "paper lantern", "night market"},
     "SCENERY_ARCH",
     {40, 20, 90, 255},
     {240, 190, 60, 255}},
    {"quiet-coast.webp",
     ImageFormat::Webp,
     {"misty harbor", "fishing boat"},
     "SCENERY_ARCH",
     {30, 60, 110, 255},
     {150, 210, 210, 255}},
};

void write_picture(const fs::path& file, const Picture& p) {
  test::ImageSpec spec;
  spec.width = 1600;
  spec.height = 1200;
  spec.paint = [&p](int x, int y) {
    double t = (x / 1600.0 + y / 1200.0) / 2;
    auto mix = [t](std::uint8_t a, std::uint8_t b) {
      return static_cast<std::uint8_t>(a + (b - a) * t);
    };
    return test::Rgba{mix(p.from.r, p.to.r), mix(p.from.g, p.to.g), mix(p.from.b, p.to.b), 255};
  };
  test::write_image(file, p.format, spec);
}

class Journey : public DriveSyncWindow {
 protected:
  void SetUp() override {
    const char* key = std::getenv("QN_JOURNEY_GEMINI_KEY");
    ASSERT_TRUE(key && *key) << "run through test_journey.sh: it gives the key it then looks for";
    gemini_key_ = key;
    const char* passphrase = std::getenv("QN_JOURNEY_PASSPHRASE");
    ASSERT_TRUE(passphrase && *passphrase) << "run through test_journey.sh";
    passphrase_ = passphrase;
    models_ = std::make_unique<Standin>(
        "modelServers",
        std::vector<std::string>{"--set", "keys=" + json{{"gemini", gemini_key_}}.dump()}, true);
    errors_ = std::make_unique<Standin>("errorService", std::vector<std::string>{});
    ASSERT_FALSE(models_->url().empty() || errors_->url().empty());
    keychain_ = make_secret_service_backend();
    start_drive();
    artifacts_ = ARTIFACTS;
    AppWindow::SetUp();
    fs::create_directories(ARTIFACTS);
  }
  void TearDown() override {
    // What the run wrote, for the secret search of test_journey.sh.
    keep_data_folder();
    // The drive's tokens, for the same search.
    if (const char* issued = std::getenv("QN_JOURNEY_ISSUED"); issued && drive_) {
      std::string lines;
      for (const std::string& token : issued_tokens()) lines += token + "\n";
      test::write_file(issued, lines);
    }
    AppWindow::TearDown();
    forget_keyring();
    models_.reset();
    errors_.reset();
    drive_.reset();
  }
  // Each instance's data folder (database, logs, settings, the web view's storage) goes under
  // QN_JOURNEY_KEEP.
  void keep_data_folder() {
    if (const char* keep = std::getenv("QN_JOURNEY_KEEP"); keep && fs::exists(data_dir_)) {
      fs::create_directories(keep);
      fs::copy(data_dir_, fs::path(keep) / data_dir_.parent_path().filename(),
               fs::copy_options::recursive | fs::copy_options::skip_symlinks);
    }
  }

  // ---- helpers ----------------------------------------------------------------------------

  std::vector<json> imported() {
    std::vector<json> out;
    for (const json& image : ok("list_all_source_images"))
      if (!image.value("isDemo", false)) out.push_back(image);
    return out;
  }
  std::set<std::string> shown_cards() {
    std::set<std::string> names;
    for (const json& name : json::parse(js("return J.cards()")))
      names.insert(name.get<std::string>());
    return names;
  }
  // The names of our pictures among the cards shown.
  std::set<std::string> shown_pictures() {
    std::set<std::string> out;
    for (const std::string& card : shown_cards())
      for (const Picture& p : PICTURES)
        if (card.find(fs::path(p.file).stem().string()) != std::string::npos) out.insert(p.file);
    return out;
  }

  // The analyses the Gemini stand-in was asked for so far.
  int generate_calls() {
    int calls = 0;
    for (const json& entry : json::parse(models_->tell("log")))
      if (entry["route"] == "gemini" && entry["method"] == "POST" &&
          entry["path"].get<std::string>().find(":generateContent") != std::string::npos)
        ++calls;
    return calls;
  }

  // The save dialog the page opened: a folder, a name, Save; the file it wrote.
  fs::path answer_save_dialog(const std::string& name) {
    GtkFileChooser* dialog = wait_for_file_chooser();
    if (!dialog) {
      ADD_FAILURE() << "no save dialog";
      return {};
    }
    fs::path folder = tmp_ / "exports";
    fs::create_directories(folder);
    gtk_file_chooser_set_current_folder(dialog, folder.c_str());
    waits::spin_until([&] {
      gchar* now = gtk_file_chooser_get_current_folder(dialog);
      bool there = now && folder == now;
      g_free(now);
      return there;
    });
    gtk_file_chooser_set_current_name(dialog, name.c_str());
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    fs::path written = folder / name;
    EXPECT_TRUE(eventually([&] { return fs::exists(written) && fs::file_size(written) > 0; }))
        << name << " was not written";
    return written;
  }

  // ---- steps ------------------------------------------------------------------------------
 public:
  void open_app() {
    for (const auto& [key, value] :
         std::map<std::string, std::string>{{"has_completed_onboarding", "true"},
                                            {"app_language", "en"},
                                            {"gemini_rate_tier", "paid"},
                                            // The tag translation engine: a model of the
                                            // stand-in's local server, background off for now.
                                            {"ollama_base_url", models_->url() + "/ollama"},
                                            {"ollama_translation_model", TRANSLATION_MODEL}})
      ok("set_app_setting", {{"key", key}, {"value", value}});
    // The key goes to the Secret Service of the suite's own session bus.
    ok("set_api_key", {{"provider", "gemini"}, {"apiKey", gemini_key_}});
    EXPECT_EQ(ok("has_api_key", {{"provider", "gemini"}}), true);
    inject_drive_endpoints();
    ASSERT_TRUE(open_with_endpoints(models_->url(), {{"errorMonitoring", errors_->url()}}));
    ASSERT_TRUE(wait_for_drop_target()) << "the page never took a drop";
    ASSERT_TRUE(install_page_helpers());
    // Before anything is typed in a search field: that loads the model, once per page.
    ASSERT_EQ(js(cache_model_files_script()), "4");
  }

  void drop_three_pictures() {
    // The first model call is told to wait a second; the pipeline tries again.
    ASSERT_EQ(
        models_->tell(R"(fail gemini generate=[{"status":429,"headers":{"retry-after":"1"}}])"),
        "ok");
    for (const Picture& p : PICTURES) {
      SCOPED_TRACE(p.file);
      fs::path file = tmp_ / "drops" / p.file;
      write_picture(file, p);
      ASSERT_EQ(models_->tell("set answerText=" + json(answer_with(p.subject, p.type)).dump()),
                "ok");
      size_t before = imported().size();
      drop(file);
      // Done once the subject type, the analysis's last write, is stored.
      std::vector<json> images;
      ASSERT_TRUE(eventually([&] {
        images = imported();
        return images.size() == before + 1 &&
               std::all_of(images.begin(), images.end(), [](const json& image) {
                 return image.value("subjectTypeSource", json()) == "model";
               });
      })) << "no analysis ended; the model stand-in saw "
          << models_->tell("log") << "; the page says: " << js("return document.body.innerText");
    }
    std::vector<json> images = imported();
    ASSERT_EQ(images.size(), PICTURES.size());
    std::multiset<std::string> chunk_texts;
    for (const json& image : images) {
      json chunks = ok("list_prompt_chunks", {{"sourceImageId", image["id"]}});
      ASSERT_EQ(chunks.size(), 1u) << chunks.dump();
      EXPECT_EQ(chunks[0]["category"], "SUBJECT");
      chunk_texts.insert(chunks[0]["textEn"].get<std::string>());
    }
    EXPECT_EQ(chunk_texts, (std::multiset<std::string>{"1woman, red dress, paper lantern",
                                                       "crowd, paper lantern, night market",
                                                       "misty harbor, fishing boat"}));
    // Three answers and the one refused before them.
    EXPECT_EQ(generate_calls(), 4);
    EXPECT_TRUE(eventually([&] { return shown_pictures().size() == PICTURES.size(); }))
        << "cards: " << json(shown_cards()).dump();
    shot("vault");
  }

  void refuse_a_text_file() {
    fs::path notes = tmp_ / "drops" / "notes.txt";
    test::write_file(notes, "shopping list: lanterns, rice paper\n");
    // The vault takes drops; the settings screen does not.
    ASSERT_TRUE(click_button("All Vault"));
    size_t before = imported().size();
    EXPECT_TRUE(
        drop_until_refused(notes, "Unsupported format: .txt (Allowed: PNG, JPG, JPEG, WEBP)"));
    shot("refused-text-file");
    EXPECT_EQ(imported().size(), before);
  }

  void keep_a_truncated_png() {
    fs::path whole = tmp_ / "whole.png";
    test::write_flat_image(whole, ImageFormat::Png, 800, 600, 3);
    std::string bytes = test::read_file(whole);
    fs::path cut = tmp_ / "drops" / "cut-short.png";
    test::write_file(cut, bytes.substr(0, bytes.size() / 2));
    // This web view would draw the half it has; the back end's decode keeps it from the model.
    const int calls_before = generate_calls();
    size_t before = imported().size();
    drop(cut);
    json card;
    ASSERT_TRUE(eventually([&] {
      for (const json& image : imported())
        if (image.dump().find("cut-short") != std::string::npos) card = image;
      return !card.is_null();
    })) << "no card for the truncated picture";
    EXPECT_EQ(imported().size(), before + 1);
    EXPECT_TRUE(says("Could not analyse cut-short.png"));
    EXPECT_EQ(generate_calls(), calls_before) << "the model was called";
    // No thumbnail: none yet, or the damage mark once its thumbnail job or its analysis found it.
    const json thumbnail = card.value("thumbnailLocalPath", json());
    EXPECT_TRUE(thumbnail.is_null() ||
                (thumbnail.is_string() && thumbnail.get<std::string>().ends_with(".damaged")))
        << card.dump();
    // The window is still there and drawing.
    EXPECT_TRUE(eventually([&] { return shown_cards().size() >= PICTURES.size() + 1; }));
    shot("truncated-png");
  }

  void filter_by_tag_and_text() {
    // The tag cloud: the two pictures with the lantern.
    ASSERT_TRUE(click("section[aria-label='Tag cloud'] button", "paper lantern"));
    EXPECT_TRUE(eventually([&] {
      return shown_pictures() == std::set<std::string>{"harbor-woman.jpg", "festival-night.png"};
    })) << json(shown_cards()).dump();
    shot("vault-tag-filter", true);
    ASSERT_TRUE(click("section[aria-label='Tag cloud'] button", "paper lantern"));
    // The search field commits on Enter.
    ASSERT_TRUE(
        js_true("const f = J.field('Search'); if (!f) return false; J.fill(f, 'misty harbor');"
                " J.key(f, 'Enter'); return true"));
    EXPECT_TRUE(eventually([&] {
      return shown_pictures() == std::set<std::string>{"quiet-coast.webp"};
    })) << json(shown_cards()).dump();
    shot("vault-text-filter", true);
    ASSERT_TRUE(
        js_true("const f = J.field('Search'); J.fill(f, ''); J.key(f, 'Enter'); return true"));
    EXPECT_TRUE(eventually([&] { return shown_pictures().size() == PICTURES.size(); }));
  }

  void open_the_inspector() {
    // The card's own button by its name, or its open button by the name in its label.
    ASSERT_TRUE(eventually([&] {
      return js_true("return J.click('.source-card button', 'quiet-coast.webp')") ||
             js_true(
                 "const b = [...document.querySelectorAll('.source-card__open')]"
                 ".find((e) => (e.getAttribute('aria-label') || '').includes('quiet-coast'));"
                 " b?.click(); return !!b");
    }));
    EXPECT_TRUE(
        eventually([&] { return js_true("return !!document.querySelector('.inspector-modal')"); }));
    EXPECT_TRUE(says("misty harbor"));
    // The dialog fades in.
    settle();
    shot("inspector", true);
    js("J.key(document.activeElement ?? document.body, 'Escape'); return 0");
    // Once the page has drawn what the key asked for, a dialog still open did not take it.
    settle();
    if (!js_true("return !document.querySelector('.inspector-modal')"))
      js("J.click('.inspector-modal button', 'Close'); return 0");
    EXPECT_TRUE(
        eventually([&] { return js_true("return !document.querySelector('.inspector-modal')"); }));
  }

  // "scarlet frock" shares no letters with any tag: only its meaning finds "red dress".
  void find_a_tag_by_meaning() {
    ASSERT_TRUE(click_button("All Vault"));
    ASSERT_TRUE(
        js_true("const f = J.field('Search'); if (!f) return false;"
                " J.fill(f, 'scarlet frock'); return true"));
    const std::string suggestions =
        "return [...document.querySelectorAll('[aria-label=\"Tag suggestions\"] button')]"
        ".map((b) => b.textContent + (b.title ? ' | ' + b.title : ''))";
    EXPECT_TRUE(eventually([&] {
      return js(suggestions) == R"(["red dress (1) | Semantically related match"])";
    })) << js(suggestions)
        << "; the page says: " << js("return document.body.innerText");
    shot("vault-meaning-search", true);
    ASSERT_TRUE(click("[aria-label='Tag suggestions'] button", "red dress (1)"));
    EXPECT_TRUE(eventually([&] {
      return shown_pictures() == std::set<std::string>{"harbor-woman.jpg"};
    })) << json(shown_cards()).dump();
    EXPECT_EQ(js("return document.querySelector('[aria-label=\"Search\"]').value"), q(""));
  }

  // Korean picked on the Tag Translation page and background translation turned on there: the
  // stand-in's local model translates what the dictionary does not, and the vault's tag cloud
  // shows it under the tag.
  void translate_it() {
    json korean = {{"1woman", "여자 1명"},         {"red dress", "빨간 드레스"},
                   {"paper lantern", "종이 초롱"}, {"crowd", "군중"},
                   {"night market", "야시장"},     {"misty harbor", "안개 낀 항구"},
                   {"fishing boat", "어선"}};
    ASSERT_EQ(models_->tell("set answerText=" + json(korean.dump()).dump()), "ok");
    ASSERT_TRUE(click_button("Settings"));
    ASSERT_TRUE(click(".settings-nav button", "Tag Translation"));
    ASSERT_NO_FATAL_FAILURE(pick_target_language("한국어", "ko"));
    ASSERT_NO_FATAL_FAILURE(switch_background_translation(true));
    json stored;
    EXPECT_TRUE(eventually([&] {
      stored = ok("get_cached_tag_translations", {{"tags", {"red dress"}}, {"language", "ko"}});
      return stored.size() == 1 && stored[0]["translatedText"] == "빨간 드레스";
    })) << stored.dump()
        << "; the model stand-in saw " << models_->tell("log");
    EXPECT_EQ(stored.size() == 1 ? stored[0].value("source", "") : "", "local_llm")
        << stored.dump();
    // Through the local server's chat route, each call recorded as the model's usage (the
    // record is written once the answer is in).
    int translate_calls = 0;
    json usage;
    EXPECT_TRUE(eventually([&] {
      translate_calls = 0;
      for (const json& entry : json::parse(models_->tell("log")))
        if (entry["route"] == "ollama" && entry["method"] == "POST" &&
            entry["path"] == "/v1/chat/completions")
          ++translate_calls;
      usage = ok("list_recent_token_usage", {{"startDate", nullptr},
                                             {"endDate", nullptr},
                                             {"feature", "translate"},
                                             {"limit", nullptr},
                                             {"providers", nullptr}});
      return translate_calls >= 1 && usage.size() == static_cast<size_t>(translate_calls);
    })) << translate_calls
        << " calls; " << usage.dump();
    for (const json& row : usage)
      EXPECT_TRUE(row["provider"] == "ollama" && row["modelName"] == TRANSLATION_MODEL)
          << row.dump();

    // The tag's chip in the vault's cloud shows the translation beneath it; the cloud is scrolled
    // to the chip for the picture.
    ASSERT_TRUE(click_button("All Vault"));
    const std::string chip =
        "const c = [...document.querySelectorAll('section[aria-label=\"Tag cloud\"] .tag-chip')]"
        ".find((e) => e.innerText.startsWith('red dress')); c?.scrollIntoView({block: 'nearest'});"
        " return c ? c.innerText.replace(/\\s+/g, ' ').trim() : ''";
    EXPECT_TRUE(eventually([&] { return js(chip) == q("red dress 1 빨간 드레스"); })) << js(chip);
    shot("vault-tag-translated", true);

    // Back to untranslated tags and the whole vault for the steps after.
    ASSERT_TRUE(click_button("Settings"));
    ASSERT_TRUE(click(".settings-nav button", "Tag Translation"));
    ASSERT_NO_FATAL_FAILURE(switch_background_translation(false));
    ASSERT_NO_FATAL_FAILURE(pick_target_language("English", "en"));
    ASSERT_TRUE(click_button("All Vault"));
    ASSERT_TRUE(click("button", "Clear all"));
    EXPECT_TRUE(eventually([&] { return shown_pictures().size() == PICTURES.size(); }));
  }

  // The Tag Translation page's language select, by the option's name; waits for the setting.
  void pick_target_language(const std::string& option, const std::string& code) {
    ASSERT_TRUE(eventually([&] {
      return js_true(
          "const s = document.querySelector('#tag-translation-language');"
          " s?.click(); return !!s");
    }));
    ASSERT_TRUE(click("[role=option]", option));
    ASSERT_TRUE(eventually([&] {
      return ok("get_app_setting", {{"key", "app_language"}}) == code;
    }));
  }
  void switch_background_translation(bool on) {
    const std::string toggle =
        "return J.find('[role=switch]', 'Local background auto-translation')"
        "?.getAttribute('aria-checked') ?? 'none'";
    ASSERT_TRUE(click("[role=switch]", "Local background auto-translation"));
    ASSERT_TRUE(eventually([&] { return js(toggle) == q(on ? "true" : "false"); })) << js(toggle);
  }

  void find_a_tag_by_meaning_and_translate_it() {
    ASSERT_NO_FATAL_FAILURE(find_a_tag_by_meaning());
    translate_it();
  }

  void collect_tags_and_copy_the_prompt() {
    const std::string dock = "[role=region][aria-label='Prompt Basket']";
    ASSERT_TRUE(click_button("All Vault"));
    // The basket halves of two tag-cloud chips; the dock shows what it will copy.
    ASSERT_TRUE(
        click("section[aria-label='Tag cloud'] button", "Add paper lantern to prompt basket"));
    ASSERT_TRUE(
        click("section[aria-label='Tag cloud'] button", "Add misty harbor to prompt basket"));
    const std::string output = "return document.querySelector(" + q(dock) +
                               " + ' [data-testid=prompt-output]')?.innerText"
                               ".replace(/\\s+/g, ' ').trim() ?? ''";
    ASSERT_TRUE(eventually([&] { return js(output) == q("paper lantern, misty harbor"); }))
        << js(output);
    // Copy, pressed by the X server's pointer: the page's clipboard write needs a real gesture.
    x_input::set_clipboard_text("before the copy");
    json at = json::parse(js("const b = J.find(" + q(dock + " button") +
                             ", 'Copy'); if (!b) return null; const r = b.getBoundingClientRect();"
                             " return { x: r.left + r.width / 2, y: r.top + r.height / 2 }"));
    ASSERT_TRUE(at.is_object()) << "no Copy button in the dock";
    ASSERT_TRUE(
        x_input::click_at(shell_->web_view(), at["x"].get<double>(), at["y"].get<double>()));
    EXPECT_TRUE(eventually([&] {
      return js_true("return !!J.find(" + q(dock + " button") + ", 'Copied!')");
    })) << "the Copy button never said Copied!";
    EXPECT_EQ(x_input::clipboard_text().value_or("<no text>"), "paper lantern, misty harbor");
    shot("basket-copied", true);
    // The later steps start from an empty basket.
    ASSERT_TRUE(click(dock + " button", "Clear"));
    EXPECT_TRUE(eventually([&] {
      return js_true("return !document.querySelector(" + q(dock + " [data-testid=prompt-output]") +
                     ")");
    }));
  }

  void see_the_usage() {
    ASSERT_TRUE(click_button("Settings"));
    ASSERT_TRUE(click(".settings-nav button", "Analysis & Usage"));
    EXPECT_TRUE(says("Total calls"));
    // One decompose row for each picture, none for the refused call.
    json usage;
    for (const json& image : imported())
      if (image.value("subjectTypeSource", json()) == "model") {
        usage = ok("get_latest_token_usage_for_image", {{"sourceImageId", image["id"]}});
        EXPECT_TRUE(usage.is_object() && usage["feature"] == "decompose" &&
                    usage["provider"] == "gemini")
            << usage.dump();
      }
    EXPECT_TRUE(says("3 calls")) << js(
        "return document.querySelector('.settings-detail').innerText");
    shot("usage-after-three-analyses", true);
  }

  void save_a_template_in_a_folder() {
    ASSERT_TRUE(click_button("Templates"));
    ASSERT_TRUE(click(".template-list-toolbar button", "New Folder"));
    ASSERT_TRUE(eventually(
        [&] { return js_true("return !!J.dialog() && !!J.field('Name', J.dialog())"); }));
    js("J.fill(J.field('Name', J.dialog()), 'Characters'); return 0");
    ASSERT_TRUE(click("[role=dialog] button", "Create"));
    ASSERT_TRUE(eventually([&] {
      return ok("list_template_folders").dump().find("Characters") != std::string::npos;
    }));

    ASSERT_TRUE(click_button("+ New Template"));
    ASSERT_TRUE(click("[role=dialog] button", "Paste prompt text"));
    js("J.fill(J.field('Template name', J.dialog()) ?? J.dialog().querySelector('input'), 'Harbor "
       "portrait');"
       " J.fill(J.dialog().querySelector('textarea'), 'portrait of {name}, red kimono, paper "
       "lantern');"
       " J.dialog().querySelector('.folder-picker-trigger').click(); return 0");
    ASSERT_TRUE(click("[role=dialog] [role=treeitem]", "Characters"));
    shot("template-new");
    ASSERT_TRUE(click("[role=dialog] button", "Create Template"));
    json templates;
    ASSERT_TRUE(eventually([&] {
      templates = ok("list_prompt_templates");
      return templates.size() == 1;
    })) << templates.dump();
    json folders = ok("list_template_folders");
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(templates[0]["title"], "Harbor portrait");
    EXPECT_EQ(templates[0]["folderId"], folders[0]["id"]);
    EXPECT_NE(templates[0].dump().find("{name}"), std::string::npos) << templates[0].dump();
    EXPECT_EQ(templates[0]["variables"], json::array({"name"}));
    shot("templates");
  }

  void export_the_templates() {
    ASSERT_TRUE(click_button("Save every template to a JSON file"));
    fs::path written = answer_save_dialog("journey-templates.json");
    json exported = json::parse(test::read_file(written), nullptr, false);
    ASSERT_FALSE(exported.is_discarded()) << test::read_file(written);
    std::string text = exported.dump();
    EXPECT_NE(text.find("Harbor portrait"), std::string::npos);
    EXPECT_NE(text.find("portrait of {name}"), std::string::npos);
    EXPECT_NE(text.find("Characters"), std::string::npos);
    // The notice names where the file went.
    EXPECT_TRUE(says("Saved to " + written.string()));
  }

  void export_the_tag_insights() {
    ASSERT_TRUE(click_button("Tag Insights"));
    ASSERT_TRUE(click_button(
        "Save the tags of the selected persona to a CSV file (opens in Excel or Google Sheets)"));
    fs::path written = answer_save_dialog("journey-tags.csv");
    std::string text = test::read_file(written);
    // A spreadsheet's UTF-8 mark, then one row a tag with its count over every image.
    ASSERT_EQ(text.rfind("\xEF\xBB\xBF", 0), 0u) << text;
    std::map<std::string, std::string> rows;
    for (size_t at = 3, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
      std::string row = text.substr(at, end - at);
      rows[row.substr(0, row.find(','))] = row;
    }
    for (const auto& [tag, count] : std::map<std::string, std::string>{
             {"paper lantern", "2"}, {"misty harbor", "1"}, {"red dress", "1"}}) {
      ASSERT_TRUE(rows.count(tag)) << tag << " missing from " << text;
      EXPECT_NE(rows[tag].find("," + count + ","), std::string::npos) << rows[tag];
    }
    shot("tag-insights-exported");
  }

  void every_screen() {
    const std::vector<std::pair<std::string, std::string>> screens = {
        {"All Vault", "vault-all"},
        {"Inbox", "inbox"},
        {"Templates", "templates-all"},
        {"Tag Insights", "tag-insights"}};
    for (const auto& [row, name] : screens) {
      EXPECT_TRUE(click_button(row)) << row;
      shot(name, true);
    }
    ASSERT_TRUE(click_button("Settings"));
    json pages;
    EXPECT_TRUE(eventually([&] {
      pages = json::parse(
          js("return [...document.querySelectorAll('.settings-nav button')].map(J.name)"));
      return pages.size() >= 7;
    })) << pages.dump();
    for (const json& page : pages) {
      std::string label = page;
      EXPECT_TRUE(click(".settings-nav button", label)) << label;
      std::string file;
      for (char c : label)
        if (std::isalnum(static_cast<unsigned char>(c)))
          file += static_cast<char>(std::tolower(c));
        else if (!file.empty() && file.back() != '-')
          file += '-';
      shot("settings-" + file, true);
    }
  }

  void connect_and_sync() {
    // A translation the user made, so the synced translations hold one.
    ok("save_tag_translations", {{"translations", json::array({{{"tagEn", "paper lantern"},
                                                                {"language", "ko"},
                                                                {"translatedText", "종이 등불"},
                                                                {"source", "manual"}}})}});
    ASSERT_NO_FATAL_FAILURE(open_sync_page());
    shot("sync-connect");
    ASSERT_NO_FATAL_FAILURE(connect_drive());
    ASSERT_NO_FATAL_FAILURE(set_up_backup(passphrase_, "sync-set-up-e2ee"));
    std::string done = run_first_sync("sync-first");
    EXPECT_EQ(done.rfind("Sync finished: ", 0), 0u) << done;
    EXPECT_NE(done.find(" uploaded, 0 downloaded"), std::string::npos) << done;
    first_ = library_contents();
    // The three pictures and the truncated one.
    EXPECT_EQ(first_.image_bytes.size(), PICTURES.size() + 1);
    // The user's own and the model's, among the dictionary's.
    std::map<std::string, std::string> sources;
    for (const json& row : first_.dirty["tag_translations"])
      sources[row["tagEn"].get<std::string>()] = row["source"].get<std::string>();
    EXPECT_EQ(sources["paper lantern"], "manual");
    EXPECT_EQ(sources["red dress"], "local_llm");
  }

  void restore_on_a_second_instance() {
    keep_data_folder();
    ASSERT_NO_FATAL_FAILURE(start_second_instance("second-home"));
    for (const auto& [key, value] : std::map<std::string, std::string>{
             {"has_completed_onboarding", "true"}, {"app_language", "en"}})
      ok("set_app_setting", {{"key", key}, {"value", value}});
    inject_drive_endpoints();
    ASSERT_TRUE(open_with_endpoints(models_->url(), {{"errorMonitoring", errors_->url()}}));
    ASSERT_TRUE(install_page_helpers());
    ASSERT_NO_FATAL_FAILURE(open_sync_page());
    ASSERT_NO_FATAL_FAILURE(connect_drive());
    std::string ready =
        std::to_string(first_.image_bytes.size()) + " existing items are ready to restore";
    ASSERT_TRUE(says("Unlock your backup")) << js("return document.body.innerText");
    EXPECT_TRUE(says(ready));

    // A wrong passphrase: the page says so and nothing of the backup reaches this device.
    auto files = [&] {
      std::set<std::string> out;
      if (fs::exists(data_dir_ / "images"))
        for (const auto& entry : fs::recursive_directory_iterator(data_dir_ / "images"))
          out.insert(entry.path().string());
      return out;
    };
    std::set<std::string> files_before = files();
    ASSERT_NO_FATAL_FAILURE(submit_unlock(passphrase_ + "-wrong"));
    EXPECT_TRUE(
        says("This key cannot read the data already on the drive, so nothing was synced "
             "or changed."))
        << js("return document.body.innerText");
    shot("restore-wrong-passphrase");
    for (const auto& [list, rows] : library_contents().dirty)
      EXPECT_EQ(rows, json::array()) << list;
    EXPECT_EQ(files(), files_before);
    EXPECT_TRUE(ok("get_sync_e2ee_passphrase", {{"provider", "google_drive"}}).is_null());
    EXPECT_TRUE(ok("get_app_setting", {{"key", "sync_security_mode_google_drive"}}).is_null());

    ASSERT_NO_FATAL_FAILURE(submit_unlock(passphrase_));
    std::string restored = run_restore(ready, "restore");
    EXPECT_EQ(restored.rfind("Download finished: ", 0), 0u) << restored;
    EXPECT_NE(restored.find(std::to_string(first_.image_bytes.size()) + " image files"),
              std::string::npos)
        << restored;

    LibraryContents second = library_contents();
    EXPECT_EQ(second.image_bytes, first_.image_bytes) << "the restored files differ";
    for (const auto& [list, rows] : first_.dirty) EXPECT_EQ(second.dirty[list], rows) << list;

    // What the user sees of it: the pictures, the template in its folder, the translation.
    ASSERT_TRUE(click_button("All Vault"));
    EXPECT_TRUE(eventually([&] { return shown_pictures().size() == PICTURES.size(); }))
        << json(shown_cards()).dump();
    shot("restored-vault", true);
    ASSERT_TRUE(click_button("Templates"));
    EXPECT_TRUE(says("Characters"));
    // The folder starts closed: the search finds the template in it.
    js("J.fill(document.querySelector('input[placeholder^=\"Search templates\"]'), 'Harbor'); "
       "return 0");
    EXPECT_TRUE(says("Harbor portrait")) << js("return document.body.innerText");
    shot("restored-templates", true);
    json cached = ok("get_cached_tag_translations",
                     {{"tags", {"paper lantern", "red dress"}}, {"language", "ko"}});
    EXPECT_NE(cached.dump().find("종이 등불"), std::string::npos) << cached.dump();
    EXPECT_NE(cached.dump().find("빨간 드레스"), std::string::npos) << cached.dump();
  }

  void close_during_a_sync() {
    ASSERT_NO_FATAL_FAILURE(open_sync_page());
    slow_drive(1500);
    ASSERT_TRUE(start_sync_from_card()) << js("return document.body.innerText");
    close_during_run_keep_going_then_quit();
  }

 protected:
  std::string gemini_key_, passphrase_;
  std::unique_ptr<Standin> models_, errors_;
  LibraryContents first_;
};

struct Step {
  const char* name;
  void (Journey::*run)();
  // Why the step cannot run yet; null once its area is there.
  const char* later = nullptr;
};

TEST_F(Journey, OneUserFromTheFirstDropToTheExports) {
  const std::vector<Step> steps = {
      {"open the app with its keys in the keyring", &Journey::open_app},
      {"drop three pictures, each analysed, the first after a 429", &Journey::drop_three_pictures},
      {"see the usage of the three analyses", &Journey::see_the_usage},
      {"a dropped text file is refused and imports nothing", &Journey::refuse_a_text_file},
      {"a truncated PNG gets a card and no thumbnail", &Journey::keep_a_truncated_png},
      {"filter by a tag and by text", &Journey::filter_by_tag_and_text},
      {"open a picture in the inspector", &Journey::open_the_inspector},
      {"find a tag by meaning and translate it", &Journey::find_a_tag_by_meaning_and_translate_it},
      {"collect tags in the basket and copy the compiled prompt",
       &Journey::collect_tags_and_copy_the_prompt},
      {"save a template with a {name} variable into a folder",
       &Journey::save_a_template_in_a_folder},
      {"export the templates JSON through the save dialog", &Journey::export_the_templates},
      {"export the tag-insights CSV through the save dialog", &Journey::export_the_tag_insights},
      // Before the sync steps: the last of them quits the second instance.
      {"a screenshot of every screen", &Journey::every_screen},
      {"connect the drive, set up end-to-end encryption and sync", &Journey::connect_and_sync},
      {"restore on a second instance, a wrong passphrase first",
       &Journey::restore_on_a_second_instance},
      {"close during a sync: Keep going, then Quit", &Journey::close_during_a_sync},
  };
  for (const Step& step : steps) {
    if (step.later) {
      std::cout << "[   LATER  ] " << step.name << ": " << step.later << std::endl;
      continue;
    }
    auto started = std::chrono::steady_clock::now();
    SCOPED_TRACE(step.name);
    (this->*step.run)();
    auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << "[   STEP   ] " << step.name << " (" << took << " s)" << std::endl;
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace qn::gtk
