<?xml version="1.0" encoding="utf-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="html" encoding="utf-8"/>
<xsl:template match="/">
<html>
<head><title>Message log</title><link rel="stylesheet" href="/style.css"/></head>
<body>
<header><h1>Message log</h1></header>
<main>
<table>
<tr><th>Date</th><th>Type</th><th>User</th><th>Address</th><th>Message</th></tr>
<xsl:for-each select="logs/log">
<tr class="log"><td><xsl:value-of select="date"/></td><td><xsl:value-of select="type"/></td><td><xsl:value-of select="user"/></td><td><xsl:value-of select="ip"/></td><td><xsl:value-of select="message"/></td></tr>
</xsl:for-each>
</table>
</main>
</body>
</html>
</xsl:template>
</xsl:stylesheet>
