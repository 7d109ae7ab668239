(async () => { await window.quinletPlayer.call(__QUINLET_SCOPE_HANDLER_NAME__, { validationId: __QUINLET_SCOPE_VALIDATION_ID__, currentKey: "" }); })();
