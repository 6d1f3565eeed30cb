// The pages of a logged-in visitor. The server's generated XML pages are
// loaded and drawn as tables here, without XSLT; every text from the
// server goes into the page as text, never as markup.
"use strict";

const visitorClass = document.body.dataset.class;

function el(tag, attributes, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes || {})) {
    if (value === false || value === null || value === undefined) continue;
    node.setAttribute(name, value === true ? "" : value);
  }
  for (const child of children) {
    if (child === null || child === undefined) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

function text(node, tag) {
  const found = node.getElementsByTagName(tag)[0];
  return found ? found.textContent : "";
}

async function loadXml(page) {
  const response = await fetch("/protect/" + page + ".xml", { credentials: "same-origin", cache: "no-store" });
  if (response.redirected && response.url.indexOf("/RELOGIN") >= 0) {
    top.location = "/";
    throw new Error("no session");
  }
  const source = await response.text();
  return new DOMParser().parseFromString(source, "text/xml");
}

function hidden(name, value) {
  return el("input", { type: "hidden", name: name, value: value });
}

function backUrl(section) {
  return location.pathname + "#" + section;
}

function table(headings, rows, emptyText) {
  const head = el("tr", null, ...headings.map((h) => el("th", null, h)));
  const body = rows.length ? rows : [el("tr", null, el("td", { colspan: headings.length, class: "empty" }, emptyText))];
  return el("table", null, el("thead", null, head), el("tbody", null, ...body));
}

function section(id, title, ...content) {
  return el("section", { class: "box", id: id }, el("h2", null, title), ...content);
}

// ---- Jobs ----------------------------------------------------------------------------------

async function jobsSection() {
  const doc = await loadXml("jobs");
  const jobs = Array.from(doc.getElementsByTagName("job"));
  const mayChange = visitorClass === "operator" || visitorClass === "superuser";
  const rows = jobs.map((job) => {
    const priority = text(job, "priority");
    const choose = mayChange
      ? el("select", { name: "priority" },
          el("option", { value: "0", selected: priority === "0" }, "high"),
          el("option", { value: "1", selected: priority === "1" }, "normal"))
      : priority === "0" ? "high" : "normal";
    return el("tr", { class: "job" },
      el("td", null, el("input", { type: "checkbox", name: "checked", "aria-label": "select job" })),
      el("td", null, text(job, "id")), el("td", null, text(job, "user")), el("td", null, text(job, "ip")),
      el("td", null, choose), el("td", null, text(job, "date")), el("td", null, text(job, "support")),
      el("td", null, text(job, "type")), el("td", null, text(job, "copies")), el("td", null, text(job, "alreadycopied")),
      el("td", null, text(job, "speed")), el("td", null, text(job, "label")), el("td", null, text(job, "status")),
      el("td", null, text(job, "size"), hidden("id", text(job, "id"))));
  });
  const form = el("form", { method: "post", action: "/protect/JobDelete" }, hidden("URL", backUrl("jobs")),
    table(["", "Job", "User", "Address", "Priority", "Date", "Medium", "Type", "Copies", "Made", "Speed", "Name",
      "Status", "Bytes"], rows, "No job in the queue."),
    el("button", { type: "submit" }, "Delete selected jobs"),
    mayChange ? el("button", { type: "submit", formaction: "/protect/JobChange" }, "Change priorities") : null);
  return section("jobs", "Jobs", form);
}

// ---- Writers -------------------------------------------------------------------------------

async function writersSection() {
  const doc = await loadXml("writers");
  const writers = Array.from(doc.getElementsByTagName("writer"));
  const operator = visitorClass === "operator";
  const rows = writers.map((writer) => {
    const enabled = text(writer, "enabled") === "1";
    const box = operator
      ? el("input", { type: "checkbox", name: "enabled", checked: enabled, "aria-label": "writer enabled" })
      : enabled ? "yes" : "no";
    return el("tr", { class: "writer" },
      el("td", null, hidden("row", text(writer, "row")), text(writer, "row")), el("td", null, box),
      el("td", null, text(writer, "description")), el("td", null, text(writer, "job")),
      el("td", null, text(writer, "perc")), el("td", null, text(writer, "speed")),
      el("td", null, text(writer, "totCD")), el("td", null, text(writer, "totCDfail")),
      el("td", null, text(writer, "type")));
  });
  const content = table(["#", "Enabled", "Writer", "Job", "Progress", "Speed", "Discs", "Failed", "Bus"], rows,
    "No writer.");
  if (!operator) return section("writers", "Writers", content);
  return section("writers", "Writers", el("form", { method: "post", action: "/protect/EnableRecorders" },
    hidden("URL", backUrl("writers")), content, el("button", { type: "submit" }, "Save writer table")));
}

// ---- Job submission ------------------------------------------------------------------------

function submitSection() {
  const check = (name, label, value) => el("label", null, el("input", { type: "checkbox", name: name, value: value || "Y" }), label);
  const form = el("form", { method: "post", action: "/protect/SendJob", enctype: "multipart/form-data", id: "sendjob" },
    hidden("UrlSent", backUrl("jobs")),
    el("p", null,
      el("label", null, "Copies ", el("input", { name: "WEBCopies", type: "number", min: "1", max: "10000", value: "1" })),
      el("label", null, "Medium ", el("select", { name: "WEBSupport" }, el("option", { value: "0" }, "CD"), el("option", { value: "1" }, "DVD"))),
      el("label", null, "Speed ", el("input", { name: "WEBSpeed", type: "number", min: "0", max: "255", value: "0" }))),
    el("p", null, el("label", null, "Name ", el("input", { name: "WEBOverlay", maxlength: "150", size: "40" }))),
    el("fieldset", null, el("legend", null, "Options"),
      check("WEBBoost", "boost speed"), check("WEBOptimize", "optimize speed"), check("WEBMaximize", "maximize quality"),
      el("label", null, "laser power ", el("select", { name: "WEBLaser" }, ...[0, 1, 2, 3, 4].map((v) =>
        el("option", { value: String(v), selected: v === 2 }, String(v - 2))))),
      check("WEBAction", "verify", "1"), check("WEBRaw", "raw"), check("WEBTao", "track at once"),
      check("WEBPq", "P-Q sub-channel"), check("WEBCdtext", "CD-Text"), check("WEBRw", "R-W sub-channel"),
      check("WEBPostgap", "post-gap")),
    el("p", null, el("label", null, "Image file ", el("input", { type: "file", name: "data", required: true }))),
    el("p", null, el("label", null, "Label picture ", el("input", { type: "file", name: "pic" }))),
    hidden("last", "1"),
    el("button", { type: "submit" }, "Send job"));
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    // First ask whether the job would be accepted.
    const question = new URLSearchParams();
    question.set("SJPCopies", form.elements.WEBCopies.value);
    question.set("SJPSupport", form.elements.WEBSupport.value);
    question.set("success", "/protect/jobresult.htm");
    for (let i = 1; i <= 6; ++i) question.set("error" + i, "/protect/jobresult.htm");
    await fetch("/protect/SendJobParams", { method: "POST", body: question, credentials: "same-origin" });
    const error = webError();
    if (error !== "0") {
      location = "/protect/jobresult.htm";
      return;
    }
    form.submit();
  });
  return section("submit", "Send a job", form);
}

function webError() {
  const match = document.cookie.match(/(?:^|;\s*)WEBTamixError="?(\d+)"?/);
  return match ? match[1] : "";
}

const errorTexts = {
  "0": "The job is accepted.",
  "1": "The server does not accept jobs now.",
  "2": "Too many jobs are being received now. Try again later.",
  "3": "The job queue is full.",
  "4": "You have as many jobs in the queue as you may.",
  "5": "The number of copies is not allowed, or your session has ended.",
  "6": "This kind of medium is not allowed for you.",
};

// ---- Logs ------------------------------------------------------------------------------------

async function logsSection() {
  const doc = await loadXml("logs");
  const rows = Array.from(doc.getElementsByTagName("log")).map((entry) => el("tr", { class: "log" },
    el("td", null, text(entry, "date")), el("td", null, text(entry, "type")), el("td", null, text(entry, "user")),
    el("td", null, text(entry, "ip")), el("td", null, text(entry, "message"))));
  return section("logs", "Message log", table(["Date", "Type", "User", "Address", "Message"], rows, "No entry."));
}

// ---- Users and hosts -----------------------------------------------------------------------

async function accessSection() {
  const doc = await loadXml("access");
  const users = Array.from(doc.getElementsByTagName("user")).map((user) => el("tr", { class: "user" },
    el("td", null, el("input", { type: "checkbox", name: "checked", "aria-label": "select user" })),
    el("td", null, hidden("username", text(user, "username")), text(user, "username")),
    el("td", null, text(user, "usermode"), hidden("id", text(user, "id")))));
  const hosts = Array.from(doc.getElementsByTagName("host")).map((host) => {
    const deny = text(host, "deny");
    return el("tr", { class: "host" },
      el("td", null, el("input", { type: "checkbox", name: "checked", "aria-label": "select host" })),
      el("td", null, hidden("ip", text(host, "ip")), text(host, "ip")), el("td", null, text(host, "usermode")),
      el("td", null, hidden("deny", deny.toLowerCase() === "yes" ? "yes" : "no"), deny, hidden("id", text(host, "id"))));
  });
  const modes = () => el("select", { name: "usermode" }, el("option", { value: "user" }, "user"),
    el("option", { value: "superuser" }, "superuser"), el("option", { value: "operator" }, "operator"));
  return section("access", "Users and hosts",
    el("form", { method: "post", action: "/protect/DeleteUsers" }, hidden("URL", backUrl("access")),
      table(["", "User", "Class"], users, "No user."), el("button", { type: "submit" }, "Remove selected users")),
    el("form", { method: "post", action: "/protect/DeleteHosts" }, hidden("URL", backUrl("access")),
      table(["", "Address", "Class", "Denied"], hosts, "No host."), el("button", { type: "submit" }, "Remove selected hosts")),
    el("form", { method: "post", action: "/protect/AddUser" }, hidden("URL", backUrl("access")),
      el("h3", null, "Add a user"),
      el("label", null, "Name ", el("input", { name: "username", maxlength: "15", required: true })),
      el("label", null, "Password ", el("input", { name: "password", type: "password", maxlength: "15" })),
      el("label", null, "Class ", modes()), el("button", { type: "submit" }, "Add user")),
    el("form", { method: "post", action: "/protect/AddHost" }, hidden("URL", backUrl("access")),
      el("h3", null, "Add a host"),
      el("label", null, "Address ", el("input", { name: "ip", maxlength: "15", required: true })),
      el("label", null, "Class ", modes()),
      el("label", null, el("input", { type: "checkbox", name: "deny", value: "yes" }), "deny"),
      el("button", { type: "submit" }, "Add host")));
}

// ---- Settings ------------------------------------------------------------------------------

const boxFields = ["acceptJob", "enableMastering", "superAcceptCD", "superAcceptDVD", "superAcceptSpeed",
  "userAcceptCD", "userAcceptDVD", "userAcceptSpeed", "testMode", "ignoreVerify", "userAcceptCDDA",
  "superAcceptCDDA", "burnProof", "boostSpeed", "optimizeSpeed", "maximizeQuality", "identification",
  "eraseRewritable", "eraseQuickMode", "printEnable", "printLabel", "printJob", "printUsername"];
const textFields = ["serverName", "serverLocation"];

async function settingsSection() {
  const doc = await loadXml("config");
  const data = doc.getElementsByTagName("data")[0];
  const fields = [];
  for (const node of data ? Array.from(data.children) : []) {
    const name = node.tagName;
    const value = node.textContent;
    if (name === "printerPresent") continue;
    if (boxFields.includes(name)) {
      // The "0" before the box is sent when the box is cleared: a post then
      // carries every box of the form, and the server changes only those.
      fields.push(el("label", null, hidden(name, "0"),
        el("input", { type: "checkbox", name: name, value: "1", checked: value === "1" }), name));
    } else {
      fields.push(el("label", null, name + " ", el("input", {
        name: name, value: value, size: textFields.includes(name) ? "30" : "6",
        maxlength: name === "serverName" ? "50" : name === "serverLocation" ? "80" : "12" })));
    }
    fields.push(" ");
  }
  const choice = (list, item, name, valueOf) => el("label", null, name + " ", el("select", { name: name },
    ...Array.from(doc.getElementsByTagName(item)).filter((n) => n.parentNode.tagName === list).map((n) =>
      el("option", { value: valueOf(n), selected: text(n, "selected") === "true" }, text(n, "unit") || text(n, "name")))));
  const array = Array.from(doc.getElementsByTagName("disk")).filter((n) => n.parentNode.tagName === "diskarray")
    .map((n) => el("label", null, el("input", { type: "checkbox", name: "diskArray", value: "1", checked: text(n, "checked") === "1" }),
      hidden("unit", text(n, "unit").charAt(0)), text(n, "unit") + " (" + text(n, "status") + ")"));
  const form = el("form", { method: "post", action: "/protect/SaveConfig" }, hidden("URL", backUrl("settings")),
    el("fieldset", null, el("legend", null, "Settings"), ...fields),
    el("fieldset", null, el("legend", null, "Disks"), choice("cachedisks", "disk", "cacheDisk", (n) => text(n, "value")), ...array),
    el("fieldset", null, el("legend", null, "Labels"), choice("printers", "printer", "printerName", (n) => text(n, "name")),
      choice("images", "image", "backgroundImage", (n) => text(n, "name"))),
    el("button", { type: "submit" }, "Save settings"));
  // Switching logins off is asked for once more, and then said on purpose.
  const loginsOn = Array.from(data ? data.children : []).some((n) => n.tagName === "identification" && n.textContent === "1");
  form.addEventListener("submit", (event) => {
    const box = form.querySelector("input[type=checkbox][name=identification]");
    if (!loginsOn || !box || box.checked) return;
    if (!confirm("Switch logins off? Everyone who reaches the server may then change it.")) {
      event.preventDefault();
      return;
    }
    form.append(hidden("identificationOff", "1"));
  });
  return section("settings", "Server settings", form);
}

// ---- Page --------------------------------------------------------------------------------------

async function build() {
  const main = document.getElementById("main");
  if (visitorClass === "result") {
    const error = webError();
    main.replaceChildren(section("result", error === "0" ? "Job accepted" : "Job not accepted",
      el("p", null, errorTexts[error] || "The server gave no answer."), el("p", null, el("a", { href: "javascript:history.back()" }, "Back"))));
    return;
  }
  const builders = [["jobs", "Jobs", jobsSection], ["writers", "Writers", writersSection], ["submit", "Send a job", submitSection],
    ["logs", "Message log", logsSection]];
  if (visitorClass === "operator") builders.push(["access", "Users and hosts", accessSection], ["settings", "Settings", settingsSection]);
  const nav = document.getElementById("nav");
  nav.replaceChildren(...builders.map(([id, title]) => el("a", { href: "#" + id }, title)));
  const sections = [];
  for (const [, , make] of builders) {
    try {
      sections.push(await make());
    } catch (error) {
      sections.push(el("p", { class: "empty" }, "This part could not be loaded."));
    }
  }
  main.replaceChildren(...sections);
}

build();
