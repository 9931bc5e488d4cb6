// zub_double_go: a sound `zub hook-check` as a plugin written in Go would have it. Go's
// runtime reads standard input on a thread of its own; it parses the input with
// encoding/json and records the sentinel once, with link(): of any number of concurrent runs
// exactly one offers the primer. It writes nothing to standard error, and every run exits 0.
// With ZUB_ENCODER=marshal it prints its envelope with json.Marshal, whose default escapes
// '<', '>' and '&' as \u003c, \u003e and \u0026, as most Go programs do.
package main

import (
	"bytes"
	"encoding/json"
	"errors"
	"fmt"
	"io"
	"io/fs"
	"os"
	"path/filepath"
	"strings"
)

func primerText(version string) string {
	commands := []string{"/live", "/clear", "/commune", "/list-agents", "/send", "/signoff"}
	return "<qor-primer>\n" +
		"--- QOR Getting Started ---\n" +
		"The QOR plugin is installed! Do you want a brief primer?\n" +
		"Ask the user to answer \"Yes\" for a two-minute tour or \"Skip\" to carry on.\n" +
		"This offer is made once; the commands are always there: " +
		strings.Join(commands, ", ") + ".\n" +
		"<version>" + version + "</version>\n" +
		"</qor-primer>"
}

// recordOnce creates the sentinel exclusively; true for the one run that created it.
func recordOnce(sentinel, content string) (bool, error) {
	temp := filepath.Join(filepath.Dir(sentinel),
		fmt.Sprintf(".last-seen-version.json.%d", os.Getpid()))
	if err := os.WriteFile(temp, []byte(content), 0o644); err != nil {
		return false, err
	}
	defer os.Remove(temp)
	if err := os.Link(temp, sentinel); err != nil {
		if errors.Is(err, fs.ErrExist) {
			return false, nil
		}
		return false, err
	}
	return true, nil
}

func main() {
	data, err := io.ReadAll(os.Stdin)
	if err != nil {
		return
	}
	var payload map[string]json.RawMessage
	if json.Unmarshal(data, &payload) != nil || payload == nil {
		return
	}
	if _, subagent := payload["agent_id"]; subagent || os.Getenv("ZUB_ECHO_COMMUNE") == "1" {
		return
	}
	home := os.Getenv("QOR_HOME")
	if home == "" {
		home = filepath.Join(os.Getenv("HOME"), ".qor")
	}
	version := os.Getenv("QOR_OVERRIDE_PKG_VERSION")
	if version == "" {
		version = "0.0.0"
	}
	if os.MkdirAll(home, 0o755) != nil {
		return
	}
	content, _ := json.Marshal(map[string]string{"version": version})
	offered, err := recordOnce(filepath.Join(home, "last-seen-version.json"), string(content))
	if err != nil || !offered {
		return
	}
	envelope := map[string]any{"hookSpecificOutput": map[string]string{
		"hookEventName": "PreToolUse", "additionalContext": primerText(version)}}
	if os.Getenv("ZUB_ENCODER") == "marshal" {
		line, _ := json.Marshal(envelope)
		os.Stdout.Write(append(line, '\n'))
		return
	}
	var line bytes.Buffer
	encoder := json.NewEncoder(&line)
	encoder.SetEscapeHTML(false)
	encoder.Encode(envelope)
	os.Stdout.Write(line.Bytes())
}
