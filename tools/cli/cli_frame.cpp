// Command-line frame: help, suggestions for mistyped words, and the messages and statuses of failures.
#include "cli_frame.h"

#include <cstdio>
#include <exception>
#include <iostream>

#include "cli_common.h"

namespace tessera::cli {
namespace {

// Checks the words of the command line before CLI11 parses them, so that a mistyped command or
// option is answered with the nearest known name. runCommandLine answers help requests directly,
// checks the command and its options, and then calls app.parse, which runs the chosen subcommand's
// callback. Failures from these steps arrive as exceptions at its catch clauses, which turn them
// into one message and an exit status.
std::vector<std::string> commandNames(const CLI::App &app) {
    std::vector<std::string> names;
    // The filter accepts every subcommand; without a filter CLI11 returns only those already
    // parsed, and this runs before parsing.
    for (const CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; }))
        names.push_back(sub->get_name());
    return names;
}

// Returns null for an unknown name; the callers pass that on to unknownCommand.
CLI::App *findCommand(CLI::App &app, const std::string &name) {
    for (CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; }))
        if (sub->get_name() == name) return sub;
    return nullptr;
}

// Must be called inside runCommandLine's try block, which turns the UsageError into status 2. For
// "chekc" the message suggests 'check'.
[[noreturn]] void unknownCommand(const CLI::App &app, const std::string &name) {
    const std::string nearest = nearestWord(name, commandNames(app));
    throw UsageError("unknown command '" + name + "'" +
                     (nearest.empty() ? "; tessera help lists the commands" : "; did you mean '" + nearest + "'?"));
}

// CLI11 keeps names without their dashes. They are put back so that the distance to a typed word
// such as "--chanel" counts only real differences.
std::vector<std::string> optionNames(const CLI::App &command) {
    std::vector<std::string> names;
    for (const CLI::Option *option : command.get_options()) {
        for (const std::string &name : option->get_lnames())
            names.push_back("--" + name);
        for (const std::string &name : option->get_snames())
            names.push_back("-" + name);
    }
    return names;
}

// Names the first word that looks like an option of `command` but is none, before anything runs.
void checkOptionWords(const CLI::App &command, const std::vector<std::string> &words) {
    for (const std::string &word : words) {
        // Everything after "--" is positional by convention, so no later word is checked.
        if (word == "--") return;
        // "-" is standard input or output; "-5" a (refused) negative number.
        if (word.size() < 2 || word[0] != '-' || (word[1] >= '0' && word[1] <= '9')) continue;
        // "--channel=0,1" is looked up as "--channel"; without an equals sign the whole word is
        // used.
        const std::string name = word.substr(0, word.find('='));
        if (command.get_option_no_throw(name) != nullptr) continue;
        const std::string nearest = nearestWord(name, optionNames(command));
        throw UsageError("unknown option '" + name + "'" +
                         (nearest.empty() ? "; tessera help " + command.get_name() + " lists the options"
                                          : "; did you mean '" + nearest + "'?"));
    }
}

int fail(const std::string &command, const std::string &message, int status) {
    // Flushing first puts anything already printed ahead of the error when both streams go to the
    // same place.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", command.c_str(), message.c_str());
    return status;
}

} // namespace

int runCommandLine(CLI::App &app, int argc, char **argv) {
    CLI::App *help = app.add_subcommand("help", "Show the options of a command, or list the commands");
    // Read before parsing (below); bound only so that the help describes it.
    static std::string topic;
    help->add_option("COMMAND", topic, "The command whose options to show (default: list the commands)");
    app.footer("tessera help COMMAND shows the options of one command.");
    app.require_subcommand(1);
    std::vector<std::string> words(argv + 1, argv + argc);
    // Becomes "tessera check" or the like once the command is known, so that messages name it;
    // errors before that carry the program name alone.
    std::string command = "tessera";
    try {
        if (words.empty())
            throw UsageError("give a command: " + wordList(commandNames(app)) + " (tessera help tells more)");
        // Help is answered here and returns, so app.parse never sees these words and its demand
        // for exactly one subcommand plays no part.
        if (words[0] == "help") {
            if (words.size() == 1) {
                std::cout << app.help();
                return 0;
            }
            if (words[1] == "--help" || words[1] == "-h") {
                std::cout << help->help("tessera");
                return 0;
            }
            CLI::App *sub = findCommand(app, words[1]);
            if (sub == nullptr || sub == help) unknownCommand(app, words[1]);
            std::cout << sub->help("tessera");
            return 0;
        }
        // An empty first word reads as a null character here, so it is treated as a command name.
        if (words[0][0] != '-') {
            CLI::App *sub = findCommand(app, words[0]);
            if (sub == nullptr) unknownCommand(app, words[0]);
            command += " " + words[0];
            // This needs the subcommand found above, since options are looked up in that command
            // alone.
            checkOptionWords(*sub, std::vector<std::string>(words.begin() + 1, words.end()));
        } else {
            // Only the first word is checked, against the program's own options such as --version.
            checkOptionWords(app, {words[0]});
        }
        // The callback runs within this call, so a CliError from a subcommand is caught below like
        // any parsing error. The order of the clauses matters: help, version and extras errors are
        // kinds of ParseError, and UsageError is a kind of std::exception, so each must come
        // before its base.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        // After parsing, CLI11 hands the request to the selected subcommand, so "tessera check
        // --help" shows the options of check.
        std::cout << app.help();
        return 0;
    } catch (const CLI::CallForVersion &error) {
        // exit prints the version text and returns 0, as this is not a failure.
        return app.exit(error);
    } catch (const CLI::ExtrasError &error) {
        // Numbers left over are most often a list given with blanks.
        std::string message = error.what();
        const std::string extras = message.substr(message.find(':') + 1);
        // Leftovers of " 1 2 3" hold only digits and blanks and get the hint. If the message had
        // no colon, the whole of it would be tested, and its letters would rule the hint out.
        if (extras.find_first_not_of(" 0123456789") == std::string::npos)
            message += "; lists are written with commas, --channel 0,1,2,3";
        return fail(command, message, 2);
    } catch (const CLI::ParseError &error) {
        // 8 is the length of "tessera " with its blank, so what remains is the subcommand's name.
        const std::string see = command == "tessera" ? "tessera help" : "tessera help " + command.substr(8);
        return fail(command, std::string(error.what()) + " (" + see + " shows the options)", 2);
    } catch (const UsageError &error) {
        return fail(command, error.what(), 2);
    } catch (const std::exception &error) {
        // Takes what is left, including a CliError that is no UsageError, as failed work.
        return fail(command, error.what(), 1);
    }
    return 0;
}

} // namespace tessera::cli
