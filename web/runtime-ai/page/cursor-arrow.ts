// The cursor's arrow: 46 × 48 px PNG (drawn at twice its displayed size), a
// dark arrowhead with a light outline, pointing up-left so that the arrow's
// own 44° turn makes it point along the heading; its tip lands on the
// overlay's centre.
export const CURSOR_ARROW_PNG =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAC4AAAAwCAYAAABuZUjcAAABlklEQVR42u2YsUrDUBSG8wh5ASE46pJNXKSLeyfByQ6CkyCCi1OeQB0cpQVHEbKKCN1EXDqpY4a6l/oCx3tCbmkvl5NT8OYe4XxwhkLa/jf5/z83SRJFURRFURRFURRlTQBgYKYyMzMzMpP9B9E98DM205csfAQ0VXNFUmnCr4HHrDk2kyI8h/XBq9STIH6yrOrq5rae+fynbQH4vUHsVlnw+vYOG5tbsJ3vwPnFJUyn38DIQdF5DvAPXSW7e/u1eDsHh0f1gpg2yqK1y93wfkW4HVzQw2PJsVE3der2OQrzCbeDNsIcMG0Utk6bP1mA/qbE28HjGDaqglnI/PCZL6TcwRygjQjKaCGlrHN8clpng7DPOHpI7RlGn398frFvXFFDileB0Sq+m1UaumHIkOJnJmWTm7yrTidD+vT8QnV3EW0f0xZSD/E3XG0hxeZwvSv6yQgrDoXjAhwKiU9HKyHFs+3p6Fyi8GJZoaevK6nPo1m0G8ofiKc2H6LfAvQJ4WkiGTekwTdMoUIq3iYe8RPxb7gUD79r3FweFKIY6AAAAABJRU5ErkJggg==";
