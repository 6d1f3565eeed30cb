<?xml version="1.0" encoding="utf-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="html" encoding="utf-8"/>
<xsl:template match="/">
<html>
<head><title>Writers</title><link rel="stylesheet" href="/style.css"/></head>
<body>
<header><h1>Writers</h1></header>
<main>
<table>
<tr><th>#</th><th>Enabled</th><th>Writer</th><th>Job</th><th>Progress</th><th>Speed</th><th>Discs</th><th>Failed</th><th>Bus</th></tr>
<xsl:for-each select="writers/writer">
<tr class="writer"><td><xsl:value-of select="row"/></td><td><xsl:value-of select="enabled"/></td><td><xsl:value-of select="description"/></td><td><xsl:value-of select="job"/></td><td><xsl:value-of select="perc"/></td><td><xsl:value-of select="speed"/></td><td><xsl:value-of select="totCD"/></td><td><xsl:value-of select="totCDfail"/></td><td><xsl:value-of select="type"/></td></tr>
</xsl:for-each>
</table>
</main>
</body>
</html>
</xsl:template>
</xsl:stylesheet>
