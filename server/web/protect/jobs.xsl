<?xml version="1.0" encoding="utf-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="html" encoding="utf-8"/>
<xsl:template match="/">
<html>
<head><title>Jobs</title><link rel="stylesheet" href="/style.css"/></head>
<body>
<header><h1>Jobs</h1></header>
<main>
<table>
<tr><th>#</th><th>Job</th><th>User</th><th>Address</th><th>Priority</th><th>Date</th><th>Medium</th><th>Type</th><th>Copies</th><th>Made</th><th>Speed</th><th>Name</th><th>Status</th><th>Bytes</th></tr>
<xsl:for-each select="jobs/job">
<tr class="job"><td><xsl:value-of select="row"/></td><td><xsl:value-of select="id"/></td><td><xsl:value-of select="user"/></td><td><xsl:value-of select="ip"/></td><td><xsl:value-of select="priority"/></td><td><xsl:value-of select="date"/></td><td><xsl:value-of select="support"/></td><td><xsl:value-of select="type"/></td><td><xsl:value-of select="copies"/></td><td><xsl:value-of select="alreadycopied"/></td><td><xsl:value-of select="speed"/></td><td><xsl:value-of select="label"/></td><td><xsl:value-of select="status"/></td><td><xsl:value-of select="size"/></td></tr>
</xsl:for-each>
</table>
</main>
</body>
</html>
</xsl:template>
</xsl:stylesheet>
