// The owner's page: the state arrives live as Server-Sent Events; every change is a POST
// carrying the session's CSRF token. Text from the jukebox is only ever set as text.
"use strict";

let csrf = "";
let state = null;
let leftAt = 0; // when state.seconds_left was true
let coverVersion = "";

const $ = (id) => document.getElementById(id);

function item(tag, text, className) {
  const element = document.createElement(tag);
  if (text !== undefined) element.textContent = text;
  if (className) element.className = className;
  return element;
}

function songLine(song) {
  return [song.artist, song.title].filter((part) => part).join(" - ") || song.code;
}

function clock(seconds) {
  const whole = Math.max(0, Math.round(seconds));
  return Math.floor(whole / 60) + ":" + String(whole % 60).padStart(2, "0");
}

function notice(text, bad) {
  const element = $("notice");
  element.textContent = text;
  element.className = bad ? "bad" : "good";
  if (text) setTimeout(() => { if (element.textContent === text) element.textContent = ""; }, 4000);
}

async function request(path, options) {
  const answer = await fetch(path, Object.assign({ credentials: "same-origin" }, options));
  if (answer.status === 401) {
    window.location.replace("/login");
    throw new Error("log in first");
  }
  return answer;
}

async function change(path, fields) {
  try {
    const answer = await request(path, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-CSRF-Token": csrf },
      body: JSON.stringify(fields || {}),
    });
    const body = await answer.json().catch(() => ({}));
    if (answer.ok) notice(body.message || "Done.", false);
    else notice(body.error || "Refused (" + answer.status + ").", true);
  } catch (error) {
    notice("The jukebox cannot be reached.", true);
  }
}

function showLeft() {
  if (!state || !state.playing) {
    $("left").textContent = "";
    return;
  }
  const left = state.seconds_left - (Date.now() - leftAt) / 1000;
  $("left").textContent = clock(left) + " left of " + clock(state.seconds_total);
}

function render(next) {
  state = next;
  leftAt = Date.now();
  $("title").textContent = state.playing ? (state.now.title || state.now.code) : "Nothing";
  $("artist").textContent = state.playing
    ? [state.now.artist, state.now.album].filter((part) => part).join(" · ") + (state.background ? " (background music)" : "")
    : "";
  const cover = $("cover");
  if (state.playing && state.cover) {
    const version = String(state.version);
    if (coverVersion !== state.now.code) {
      cover.src = "/api/cover?v=" + encodeURIComponent(version);
      coverVersion = state.now.code;
    }
    cover.hidden = false;
  } else {
    cover.hidden = true;
    coverVersion = "";
  }
  showLeft();

  const queue = $("queue");
  queue.replaceChildren();
  state.queue.forEach((song, position) => {
    const row = item("li");
    row.append(item("span", song.code, "code"), item("span", songLine(song), "song"));
    const remove = item("button", "Remove", "quiet");
    remove.addEventListener("click", () => change("/api/remove", { position: position, code: song.code }));
    row.append(remove);
    queue.append(row);
  });
  $("waiting").textContent = state.queue.length ? state.queue.length + " waiting" : "empty";

  const volume = $("volume");
  volume.min = state.volume.min;
  volume.max = state.volume.max;
  if (document.activeElement !== volume) volume.value = state.volume.db;
  $("volume-value").textContent = state.volume.db + " dB";
  $("volume-range").textContent = "From " + state.volume.min + " to " + state.volume.max + " dB";

  $("credits-card").hidden = !state.credits.on;
  $("credits").textContent = String(state.credits.count);

  const counts = $("counts").tBodies[0];
  counts.replaceChildren();
  [["Today", state.counts.today], ["7 days", state.counts.week], ["Total", state.counts.total]].forEach(([name, c]) => {
    const row = item("tr");
    row.append(item("th", name));
    [c.coins, c.free_credits, c.paid, c.free, c.background].forEach((n) => row.append(item("td", String(n))));
    counts.append(row);
  });
  const top = $("top");
  top.replaceChildren();
  state.top.forEach((song) => top.append(item("li", songLine(song) + " (" + song.plays + ")")));
  if (!state.top.length) top.append(item("li", "Nothing played yet.", "small"));

  const problems = $("problems");
  problems.replaceChildren();
  state.problems.slice().reverse().forEach((problem) => {
    const row = item("li");
    row.append(item("span", problem.when, "when"), item("strong", problem.what), item("span", " " + problem.detail));
    problems.append(row);
  });
  if (!state.problems.length) problems.append(item("li", "Nothing.", "small"));

  const settings = $("settings").tBodies[0];
  settings.replaceChildren();
  state.settings.forEach((setting) => {
    const row = item("tr");
    row.append(item("th", setting.key), item("td", setting.value));
    settings.append(row);
  });
  const settingProblems = $("setting-problems");
  settingProblems.replaceChildren();
  state.setting_problems.forEach((problem) => settingProblems.append(item("li", problem)));
  $("fingerprint").textContent = state.fingerprint ? "Certificate SHA-256: " + state.fingerprint : "";
}

async function loadLibrary() {
  const answer = await request("/api/library");
  if (!answer.ok) return;
  const body = await answer.json();
  const library = $("library");
  library.replaceChildren();
  body.albums.forEach((album) => {
    const row = item("li");
    const details = item("details");
    const summary = item("summary", String(album.number).padStart(2, "0") + "  " + album.artist + " - " + album.title);
    details.append(summary);
    const songs = item("ol", undefined, "songs");
    album.songs.forEach((song) => songs.append(item("li", song)));
    details.append(songs);
    row.append(details);
    library.append(row);
  });
  $("albums").textContent = body.albums.length + " albums";
}

function listen() {
  const events = new EventSource("/api/events");
  events.addEventListener("state", (event) => {
    $("link").textContent = "live";
    $("link").className = "link live";
    render(JSON.parse(event.data));
  });
  events.onerror = async () => {
    $("link").textContent = "reconnecting…";
    $("link").className = "link";
    // A stream refused for want of a session ends here; the browser retries otherwise.
    const answer = await fetch("/api/state", { credentials: "same-origin" }).catch(() => null);
    if (answer && answer.status === 401) window.location.replace("/login");
  };
}

async function start() {
  const answer = await request("/api/state");
  const body = await answer.json();
  csrf = body.csrf;
  render(body);
  listen();
  loadLibrary();
  setInterval(showLeft, 1000);
}

$("skip").addEventListener("click", () => change("/api/skip"));
$("stop").addEventListener("click", () => {
  if (window.confirm("Stop the song playing and empty the queue?")) change("/api/stop");
});
$("volume").addEventListener("change", (event) => change("/api/volume", { volume: Number(event.target.value) }));
$("give").addEventListener("submit", (event) => {
  event.preventDefault();
  change("/api/credits", { credits: Number($("give-count").value) });
});
$("rescan").addEventListener("click", async () => {
  await change("/api/rescan");
  loadLibrary();
});
$("logout").addEventListener("click", async () => {
  await change("/api/logout");
  window.location.replace("/login");
});

start().catch(() => {});
