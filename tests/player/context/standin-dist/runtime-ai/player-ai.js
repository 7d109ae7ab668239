(() => { window.__playerAiMounted = true; })();
