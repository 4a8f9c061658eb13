/*
 * Runs registration scripts against the fixture's database and compares the tree that results, or
 * the script's complaint, with what is expected. Run opens a connection and executes one script in
 * one write transaction; Tree opens another connection and lists what is there. The database
 * carries the state from one step of a test to the next, so the order of the Run calls matters:
 * later ones build on what earlier ones left.
 */
#include "tarquen/platform/registration_script.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "registry_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class RegistrationScriptTest : public RegistryTest {
  protected:
    // Runs script in mode in one write transaction; *problem gets the
    // script's own complaint.
    HRESULT Run(std::string_view script, TqScriptMode mode, std::string* problem = nullptr,
                const std::vector<TqScriptReplacement>& replacements = {}) {
        // Taken in a local so that problem may be null. It is copied out after a success too, so a
        // string that the caller reuses, as the first test does, loses the complaint of the run
        // before.
        std::string complaint;
        CTqRegistry registry;
        OpenForWriting(registry);
        HRESULT result = registry.Write([&](CTqRegistryTransaction& t) {
            return TqRunRegistrationScript(t, script, replacements, mode, &complaint);
        });
        if (problem != nullptr) *problem = complaint;
        return result;
    }

    std::vector<std::string> Tree() {
        CTqRegistry registry;
        OpenForWriting(registry);
        return RegistryTree(registry);
    }
};

constexpr std::string_view kScript = R"(# a comment, and a blank line

create 'Demo.Thing' = 'Thing Class'
create 'Demo.Thing\CLSID' = '{1}'
  keep 'CLSID'
replace 'CLSID\{1}' = 'Thing Class'
replace	'CLSID\{1}\Programmable'
create 'CLSID\{1}\InprocServer32' = '%Module%'
value 'CLSID\{1}\InprocServer32' 'ThreadingModel' = 'Free'
create 'CLSID\{1}\Quoted' = 'it''s %Module%'
)";

TEST_F(RegistrationScriptTest, RegisterMakesTheEntriesAndUnregisterRemovesAllButTheKeptOnes) {
    // Keys of others, and what an older registration left in the class key.
    ASSERT_EQ(Run("create 'CLSID\\{0}' = 'Other'\ncreate 'CLSID\\{1}\\Stale'\n"
                  "create 'Demo.Thing\\Extra' = 'x'\n",
                  TqScriptMode::kRegister),
              S_OK);
    std::string problem;
    ASSERT_EQ(Run(kScript, TqScriptMode::kRegister, &problem), E_INVALIDARG);
    EXPECT_EQ(problem,
              "registration script line 8: %Module% is not a replacement this script is given");

    // A quote in the replacement's value stays in its text.
    const std::vector<TqScriptReplacement> module = {{"Module", "/opt/it's.so"}};
    ASSERT_EQ(Run(kScript, TqScriptMode::kRegister, &problem, module), S_OK) << problem;
    // Stale must be gone because replace clears what CLSID\{1} held, while Extra stays because
    // Demo.Thing is under create, which leaves existing subkeys alone.
    EXPECT_THAT(Tree(), ElementsAre("CLSID",                     //
                                    "CLSID\\{0} = Other",        //
                                    "CLSID\\{1} = Thing Class",  //
                                    "CLSID\\{1}\\InprocServer32 = /opt/it's.so",
                                    "CLSID\\{1}\\InprocServer32 [ThreadingModel] = Free",
                                    "CLSID\\{1}\\Programmable",  // the stale key went
                                    "CLSID\\{1}\\Quoted = it's /opt/it's.so",
                                    "Demo.Thing = Thing Class",  //
                                    "Demo.Thing\\CLSID = {1}",   //
                                    "Demo.Thing\\Extra = x"));

    ASSERT_EQ(Run(kScript, TqScriptMode::kUnregister, &problem, module), S_OK) << problem;
    // Extra goes too, though the script never names it: unregistering removes Demo.Thing with
    // everything below it.
    EXPECT_THAT(Tree(), ElementsAre("CLSID", "CLSID\\{0} = Other"));
    // Unregistering what is not there changes nothing and succeeds.
    EXPECT_EQ(Run(kScript, TqScriptMode::kUnregister, &problem, module), S_OK) << problem;
}

TEST_F(RegistrationScriptTest, AValueStatementUnderAKeptKeyIsRemovedAlone) {
    constexpr std::string_view script = "keep 'Shared'\nvalue 'Shared' 'Mine' = 'x'\n";
    ASSERT_EQ(Run("create 'Shared' = 'theirs'", TqScriptMode::kRegister), S_OK);
    ASSERT_EQ(Run(script, TqScriptMode::kRegister), S_OK);
    EXPECT_THAT(Tree(), ElementsAre("Shared = theirs", "Shared [Mine] = x"));
    ASSERT_EQ(Run(script, TqScriptMode::kUnregister), S_OK);
    EXPECT_THAT(Tree(), ElementsAre("Shared = theirs"));
}

TEST_F(RegistrationScriptTest, ALineThatIsNoStatementIsRefusedBeforeAnythingChanges) {
    struct Case {
        std::string_view line;
        const char* says;
    };
    const Case cases[] = {
        {"make 'A'", "a statement begins with create, replace, keep or value"},
        {"create A", "a text in single quotes is missing or not closed"},
        {"create 'A", "a text in single quotes is missing or not closed"},
        {"value 'A' = 'x'", "a text in single quotes is missing or not closed"},
        {"create 'A' 'x'", "\"= 'DATA'\" is missing or not closed"},
        {"create 'A' = x", "\"= 'DATA'\" is missing or not closed"},
        {"value 'A' 'n'", "\"= 'DATA'\" is missing or not closed"},
        {"keep 'A' = 'x'", "more follows the statement"},
        {"create 'A' = 'x' # a comment", "more follows the statement"},
        {"create '%Missing%'", "%Missing% is not a replacement this script is given"},
        {"create '%Module'", "a % without the % that closes its replacement"},
    };
    for (const Case& c : cases) {
        std::string script = "create 'Made'\n\n" + std::string(c.line) + "\n";
        std::string problem;
        EXPECT_EQ(Run(script, TqScriptMode::kRegister, &problem, {{"Module", "m"}}), E_INVALIDARG)
            << c.line;
        EXPECT_EQ(problem, "registration script line 3: " + std::string(c.says)) << c.line;
    }
    EXPECT_THAT(Tree(), ElementsAre());
}

TEST_F(RegistrationScriptTest, TheRegistrysFailureRollsTheWholeScriptBack) {
    std::string problem;
    // The second key path has an empty name in it.
    EXPECT_EQ(Run("create 'A' = 'x'\ncreate 'B\\\\C'\n", TqScriptMode::kRegister, &problem),
              E_INVALIDARG);
    // A script mistake returns E_INVALIDARG as well; the empty complaint tells that the statements
    // were well formed and the registry refused the path. 'A' came before it, so the empty tree
    // shows the rollback.
    EXPECT_EQ(problem, "");
    EXPECT_THAT(Tree(), ElementsAre());
}

}  // namespace
