// Logs in and goes to the page; the session cookie is the server's to set.
"use strict";
document.getElementById("login").addEventListener("submit", async (event) => {
  event.preventDefault();
  const message = document.getElementById("message");
  const button = document.getElementById("enter");
  message.textContent = "";
  button.disabled = true;
  try {
    const answer = await fetch("/api/login", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ password: document.getElementById("password").value }),
      credentials: "same-origin",
    });
    if (answer.ok) {
      window.location.replace("/");
      return;
    }
    const body = await answer.json().catch(() => ({}));
    message.textContent = body.error || "The login failed (" + answer.status + ").";
  } catch (error) {
    message.textContent = "The jukebox cannot be reached.";
  } finally {
    button.disabled = false;
  }
});
