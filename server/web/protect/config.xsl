<?xml version="1.0" encoding="utf-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="html" encoding="utf-8"/>
<xsl:template match="/">
<html>
<head><title>Server settings</title><link rel="stylesheet" href="/style.css"/></head>
<body>
<header><h1>Server settings</h1></header>
<main>
<table>
<tr><th>Setting</th><th>Value</th></tr>
<xsl:for-each select="config/data/*">
<tr class="setting"><td><xsl:value-of select="name()"/></td><td><xsl:value-of select="."/></td></tr>
</xsl:for-each>
</table>
<h2>Cache disks</h2>
<table>
<tr><th>Unit</th><th>Selected</th></tr>
<xsl:for-each select="config/cachedisks/disk">
<tr class="disk"><td><xsl:value-of select="unit"/></td><td><xsl:value-of select="selected"/></td></tr>
</xsl:for-each>
</table>
<h2>Disk array</h2>
<table>
<tr><th>Unit</th><th>In array</th><th>Status</th></tr>
<xsl:for-each select="config/diskarray/disk">
<tr class="disk"><td><xsl:value-of select="unit"/></td><td><xsl:value-of select="checked"/></td><td><xsl:value-of select="status"/></td></tr>
</xsl:for-each>
</table>
<h2>Printers</h2>
<table>
<tr><th>Printer</th><th>Selected</th></tr>
<xsl:for-each select="config/printers/printer">
<tr class="printer"><td><xsl:value-of select="name"/></td><td><xsl:value-of select="selected"/></td></tr>
</xsl:for-each>
</table>
<h2>Pictures</h2>
<table>
<tr><th>Picture</th><th>Selected</th></tr>
<xsl:for-each select="config/images/image">
<tr class="image"><td><xsl:value-of select="name"/></td><td><xsl:value-of select="selected"/></td></tr>
</xsl:for-each>
</table>
</main>
</body>
</html>
</xsl:template>
</xsl:stylesheet>
